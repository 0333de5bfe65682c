#pragma once
// A launcher install folder kept current from launcher releases that the real release tool builds from
// the stand-in launcher executable and the real release server serves on loopback.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_install/self_update.hpp"
#include "support/async_run.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

class LauncherReleaseFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // The stand-in launcher with `padding` bytes of the seed after it: a distinct, still runnable program.
  std::string launcher_bytes(std::string_view seed, std::size_t padding = 4096) const;
  // Publishes the bytes as the launcher release of the channel ("public", "test", "dev").
  void publish(const std::string& bytes, std::uint64_t version, const std::string& channel = "public",
               const std::optional<std::string>& release_channel = std::nullopt);
  void start_server(const nlohmann::json& script = nlohmann::json::array());

  launcher_install::SelfUpdateConfig config() const;
  launcher_install::LauncherUpdateOutcome update(bool for_install, bool auto_update, bool with_sink = true);
  launcher_install::LauncherUpdateOutcome update_with(launcher_install::SelfUpdateConfig cfg, bool for_install,
                                                      bool auto_update, bool with_sink = true);
  std::vector<std::string> progress() const;
  // Requests for the served executable of the given bytes.
  std::size_t executable_requests(const std::string& bytes) const;
  void set_channel(const std::string& channel) const;

  TempDir dir_;
  IsolatedUser user_;
  ReleaseKey key_;
  fs::path tree_;
  fs::path folder_;  // the install folder, marked
  fs::path running_; // stands for the running executable
  std::optional<ReleaseServer> server_;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> progress_;
};

}  // namespace qb::test

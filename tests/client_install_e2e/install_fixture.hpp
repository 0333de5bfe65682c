#pragma once
// A test channel folder brought to releases served by the real release server on loopback, with the
// real stand-in preparation program inside the release and short time limits.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client_install/install.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes the files of release `version` (the ten required ones, the stand-in as the preparation
  // program) with the overrides, builds the served tree and (re)starts nothing: the server serves the
  // tree as it is on the disk.
  void make_release(std::uint64_t version, const std::map<std::string, std::string>& overrides = {});
  void start_server(const nlohmann::json& script = nlohmann::json::array());

  client_install::ClientInstallConfig config() const;
  Result<void> install(bool full_check = false);
  Result<void> install_with(client_install::ClientInstallConfig cfg, bool full_check = false);
  // Runs the install and drops it a moment after `ready` holds; true when it was still running then.
  bool install_dropped_when(std::function<bool()> ready);
  bool install_dropped_when(std::function<bool()> ready, client_install::ClientInstallConfig cfg);

  std::vector<std::string> progress() const;
  void clear_progress();
  std::string file_sha(const std::string& release_path) const;
  std::string files_url_path(const std::string& release_path) const;
  std::string release_content(const std::string& release_path) const { return contents_.at(release_path); }
  std::string read_channel(const std::string& rel) const;

  TempDir dir_;
  IsolatedUser user_;
  ReleaseKey key_;
  fs::path tree_;
  fs::path channel_;
  std::optional<ReleaseServer> server_;
  std::map<std::string, std::string> contents_;  // release path -> bytes of the latest release

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> progress_;
};

}  // namespace qb::test

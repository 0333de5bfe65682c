/*
 * Runs the launcher self-update against releases that a test builds and serves itself. publish
 * builds a release with key_ into tree_, start_server serves that tree, and update runs the
 * self-update on folder_ with a configuration pointing at the server. config and
 * executable_requests dereference server_, so a server must have been started before either of
 * them or update is called. Progress texts come back through an event sink and collect in
 * progress_ under mutex_.
 */
#include "launcher_release_fixture.hpp"

#include "storage/player_data.hpp"
#include "support/async_run.hpp"
#include "util/sha.hpp"

namespace qb::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;


// Leaves folder_ without a launcher, so a test that wants one there writes it first.
void LauncherReleaseFixture::SetUp() {
  key_ = make_release_key(dir_ / "keys");
  tree_ = dir_ / "tree";
  folder_ = dir_ / "install";
  // Lies outside folder_, so a test can tell whether the folder's launcher or the running one was
  // updated.
  running_ = dir_ / "elsewhere/QuillbrookLauncher.exe";
  write_text(running_, "the running launcher");
  ASSERT_TRUE(storage::write_player_data_marker(folder_ / "runtime/client"));
}

std::string LauncherReleaseFixture::launcher_bytes(std::string_view seed, std::size_t padding) const {
  std::string bytes = read_text(tool_path("launcher-standin"));
  // Repeats the seed to fill the padding: "new" with 4 bytes gives "newn". An empty seed is
  // allowed only with zero padding, because the index is taken modulo its length.
  for (std::size_t i = 0; i < padding; ++i) bytes += seed[i % seed.size()];
  return bytes;
}

void LauncherReleaseFixture::publish(const std::string& bytes, std::uint64_t version, const std::string& channel,
                                     const std::optional<std::string>& release_channel) {
  // The hash in the name keeps releases with different bytes in separate files.
  const fs::path exe = dir_ / ("release-" + sha256_hex(bytes));
  write_text(exe, bytes);
  build_launcher_release(key_, exe, tree_, channel, version, release_channel);
}

void LauncherReleaseFixture::start_server(const nlohmann::json& script) {
  server_.reset();
  server_.emplace(tree_, script);
}

launcher_install::SelfUpdateConfig LauncherReleaseFixture::config() const {
  launcher_install::SelfUpdateConfig cfg;
  cfg.source.base_url = server_->base_url();
  cfg.source.signing_key = key_.public_key;
  cfg.download.connect_timeout = 2s;
  cfg.download.read_timeout = 2s;
  cfg.download.reconnect_waits = {10ms, 20ms, 40ms};
  cfg.manifest_timeout = 3s;
  cfg.running_executable = running_;
  return cfg;
}

launcher_install::LauncherUpdateOutcome LauncherReleaseFixture::update(bool for_install, bool auto_update,
                                                                       bool with_sink) {
  return update_with(config(), for_install, auto_update, with_sink);
}

launcher_install::LauncherUpdateOutcome LauncherReleaseFixture::update_with(launcher_install::SelfUpdateConfig cfg,
                                                                            bool for_install, bool auto_update,
                                                                            bool with_sink) {
  // Without a sink the run has nowhere to report, and progress_ stays empty.
  std::optional<core::EventSink> sink;
  if (with_sink) {
    sink = core::EventSink::from_function([this](core::CoreEvent event) {
      if (auto* p = std::get_if<core::ev::UpdateProgress>(&event)) {
        std::lock_guard lock(mutex_);
        progress_.push_back(p->text);
      }
    });
  }
  return run_on_runtime(launcher_install::launcher_self_update(folder_, for_install, auto_update, sink, std::move(cfg)));
}

std::vector<std::string> LauncherReleaseFixture::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::size_t LauncherReleaseFixture::executable_requests(const std::string& bytes) const {
  return server_->requests_for("files/" + sha256_hex(bytes)).size();
}

// Overwrites the whole settings file. It changes only the chosen channel, so the release must be
// published to the same channel to be found.
void LauncherReleaseFixture::set_channel(const std::string& channel) const {
  write_text(folder_ / "runtime/client/profile/launcher-settings.txt", "release_channel=" + channel + "\n");
}

}  // namespace qb::test

/*
 * Builds signed releases on disk, serves them and runs the client install against them, collecting
 * the progress texts it reports. A test calls make_release to fill the served tree, then
 * start_server, and only then install or config, because the configuration takes its address from
 * the running server. Progress texts gather under a mutex across runs until clear_progress, and
 * the hash helpers answer from the contents kept by the latest make_release.
 */
#include "install_fixture.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/sha.hpp"

#include "support/async_run.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;


void InstallFixture::SetUp() {
  key_ = make_release_key(dir_ / "keys");
  tree_ = dir_ / "tree";
  channel_ = dir_ / "root/runtime/client/test-channel";
}

// An override with bytes replaces or adds a file, while one with an empty string removes that path
// from the release. So {"a", ""} yields a release without "a", and an empty file cannot be
// requested this way.
void InstallFixture::make_release(std::uint64_t version, const std::map<std::string, std::string>& overrides) {
  const fs::path files = dir_ / ("files-" + std::to_string(version));
  // Making the same version twice must not leave files from the first attempt among the inputs.
  fs::remove_all(files);
  contents_ = client_release_contents();
  for (const auto& [path, bytes] : overrides) {
    if (bytes.empty()) contents_.erase(path);
    else contents_[path] = bytes;
  }
  for (const auto& [path, bytes] : contents_) write_text(files / path, bytes);
  // Removing a manifest that does not exist yet is no error, so the first release takes the same
  // path as later ones.
  fs::remove(tree_ / channel_prefix("test") / "manifest-windows-x64.json");
  build_release_tree(key_, files, tree_, "test", version);
}

void InstallFixture::start_server(const nlohmann::json& script) {
  server_.reset();
  server_.emplace(tree_, script);
}

// Needs a started server, since server_ is dereferenced without a check. Take a new configuration
// after each start_server, as the address comes from the current server.
client_install::ClientInstallConfig InstallFixture::config() const {
  client_install::ClientInstallConfig cfg;
  cfg.base_url = server_->base_url();
  cfg.signing_key = key_.public_key;
  cfg.download.connect_timeout = 2s;
  cfg.download.read_timeout = 2s;
  cfg.download.reconnect_waits = {20ms, 40ms, 80ms};
  cfg.long_manifest_timeout = 3s;
  cfg.short_manifest_timeout = 400ms;
  return cfg;
}

Result<void> InstallFixture::install(bool full_check) { return install_with(config(), full_check); }

Result<void> InstallFixture::install_with(client_install::ClientInstallConfig cfg, bool full_check) {
  auto sink = core::EventSink::from_function([this](core::CoreEvent event) {
    if (auto* p = std::get_if<core::ev::MaintenanceProgress>(&event)) {
      // The test thread may read the texts through progress() while the install is still
      // reporting.
      std::lock_guard lock(mutex_);
      progress_.push_back(p->text);
    }
  });
  return run_on_runtime(
      client_install::run_client_install(channel_, storage::ReleaseChannel::Test, full_check, sink, std::move(cfg)));
}

bool InstallFixture::install_dropped_when(std::function<bool()> ready) {
  return install_dropped_when(std::move(ready), config());
}

bool InstallFixture::install_dropped_when(std::function<bool()> ready, client_install::ClientInstallConfig cfg) {
  using namespace asio::experimental::awaitable_operators;
  // What a dropped run still reports is part of what the tests check.
  auto sink = core::EventSink::from_function([this](core::CoreEvent event) {
    if (auto* p = std::get_if<core::ev::MaintenanceProgress>(&event)) {
      std::lock_guard lock(mutex_);
      progress_.push_back(p->text);
    }
  });
  const fs::path channel = channel_;
  auto watch = [](std::function<bool()> condition) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Polls at most 1000 times, 20 ms apart, so a condition that never holds ends the wait after
    // about 20 seconds and the install is dropped anyway.
    for (int i = 0; i < 1000 && !condition(); ++i) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    timer.expires_after(200ms);
    co_await timer.async_wait(asio::use_awaitable);
  };
  // Folder, sink and configuration are taken by value, so the coroutine frame owns them for as
  // long as it is suspended.
  auto task = [](fs::path folder, core::EventSink s, client_install::ClientInstallConfig c,
                 asio::awaitable<void> dropped) -> asio::awaitable<bool> {
    auto raced = co_await (client_install::run_client_install(folder, storage::ReleaseChannel::Test, false, s, c) ||
                           std::move(dropped));
    // Index 0 means the install returned first, with success or an error; index 1 means the
    // watcher finished first and the install was cancelled.
    co_return raced.index() == 1;
  };
  return run_on_runtime(task(channel, sink, std::move(cfg), watch(std::move(ready))));
}

std::vector<std::string> InstallFixture::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void InstallFixture::clear_progress() {
  std::lock_guard lock(mutex_);
  progress_.clear();
}

// Hashes the bytes in memory, not the served file. A path absent from the latest release makes
// at() throw std::out_of_range.
std::string InstallFixture::file_sha(const std::string& release_path) const {
  return sha256_hex(contents_.at(release_path));
}

// The address depends on content alone, so two release paths with equal bytes share one.
std::string InstallFixture::files_url_path(const std::string& release_path) const {
  return channel_prefix("test") + "files/" + file_sha(release_path);
}

std::string InstallFixture::read_channel(const std::string& rel) const { return read_text(channel_ / rel); }

}  // namespace qb::test

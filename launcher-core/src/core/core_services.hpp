#pragma once
// What the core loop calls of the other subsystems, gathered in one record of callables so that the
// loop is written once against it. system_core_services binds every entry to the system's own
// operation for the given peers; a test starts from that and puts a controlled completion in place of
// one entry where a real peer cannot give it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "account/browser_sign_in.hpp"
#include "appearance/textures.hpp"
#include "account/game_session.hpp"
#include "account/stored_session.hpp"
#include "client_install/install.hpp"
#include "events/commands.hpp"
#include "events/event_sink.hpp"
#include "events/running_game.hpp"
#include "game_window/game_window.hpp"
#include "integration/launch.hpp"
#include "launcher_install/self_update.hpp"
#include "storage/data_root.hpp"
#include "storage/folder_change.hpp"
#include "util/result.hpp"

namespace qb::core {

namespace fs = std::filesystem;

template <class T>
using Async = boost::asio::awaitable<T>;

// Where the loop and its tasks run: the runtime's executor (its two workers) and the blocking pool.
struct CoreExecutors {
  boost::asio::any_io_executor runtime;
  boost::asio::any_io_executor blocking;
};

struct CoreServices {
  // Accounts.
  std::function<Async<Result<account::StoredSession>>(bool with_account_key)> browser_sign_in;
  std::function<std::optional<account::StoredSession>()> load_saved_session;
  std::function<Result<void>(const account::StoredSession&)> save_session;
  std::function<Result<void>()> delete_session_file;
  std::function<Async<void>(account::StoredSession)> send_logout;
  std::function<Async<account::GameSessionOutcome>(std::string name, std::string token)> request_game_session;

  // The running game and its window.
  std::function<std::optional<std::uint32_t>(const fs::path& game_exe)> find_game_window;
  std::function<bool(std::uint32_t pid, const fs::path& game_exe)> close_game_window;
  std::function<void(std::uint32_t pid)> activate_game_window;
  std::function<Result<bool>()> activate_running_game;
  std::function<Async<void>(std::uint32_t pid, fs::path game_exe, RunningGame, EventSink)> poll_running_game;
  std::function<Async<Result<void>>(integration::LaunchRequest, CoreExecutors)> launch_game;

  // The client release.
  std::function<Async<Result<void>>(fs::path channel_folder, storage::ReleaseChannel, bool full_check, EventSink)>
      run_client_install;

  // Self-update and installation. Their hashing, copying and replacement waits run on the core's
  // blocking pool, handed over with the executors.
  std::function<Result<void>(const fs::path& folder)> check_install_prerequisites;
  std::function<Async<Result<std::string>>(fs::path folder, EventSink, CoreExecutors)> install_into_folder;
  std::function<Async<Result<std::string>>(fs::path data_root, CoreExecutors)> check_launcher_install;
  std::function<Async<ev::UpdateOutcome>(fs::path data_root, EventSink, CoreExecutors)> run_launcher_update;
  std::function<Result<void>()> create_desktop_shortcut_task;
  std::function<bool()> runs_outside_managed_root;
  std::function<void(const fs::path& data_root)> clean_launcher_leftovers;

  // The data-folder change, blocking (change_data_root_task).
  std::function<storage::FolderChangeOutcome(const fs::path& folder)> change_data_root;

  // The wall clock in nanoseconds since 1970 (0 before), for the session's expiry.
  std::function<std::uint64_t()> unix_time_nanos;
  // The longest wait between two session checks.
  std::chrono::milliseconds session_check_interval{30000};
  // How long the end of the core waits for sign-out requests still on their way.
  std::chrono::milliseconds logout_shutdown_wait{2000};
};

// The peers and limits of the system's services; the defaults are the system's own.
struct CoreConfig {
  account::BrowserSignInConfig sign_in;  // its `accounts` serves every accounts request
  client_install::ClientInstallConfig client_install;
  launcher_install::SelfUpdateConfig self_update;  // its `blocking` is the core's pool, set per call
  game_window::ActivationConfig activation;
  integration::LaunchConfig launch;  // its executors are the core's own
  appearance::TextureConfig textures;
};

// The program's own configuration: the defaults, with the build's extra trust anchors (if any) given to
// every HTTPS client.
CoreConfig system_core_config();

CoreServices system_core_services(const CoreConfig& config = {});

}  // namespace qb::core

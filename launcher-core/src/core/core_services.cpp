/*
 * Fills the table of callables through which the core loop reaches accounts, game windows,
 * installs and the launch. Build constants first become a CoreConfig, and system_core_services
 * then copies parts of that config into lambdas, so the table does not depend on the config's
 * lifetime. Executors are not known at that point: they arrive with a call and are written into a
 * fresh copy of the captured config. Small coroutines in between turn the modules' own outcomes
 * into the results and events the loop sends on.
 */
#include "core/core_services.hpp"

#include <utility>
#include <variant>

#include <boost/asio/ip/address_v4.hpp>

#include "core/core_loop.hpp"
#include "core/install_folder_data.hpp"
#include "launcher_install/install_folder_files.hpp"
#include "launcher_install/install_into_folder.hpp"
#include "launcher_install/registration.hpp"
#include "qb/build_config.hpp"
#include "util/clock.hpp"
#include "platform/file_io.hpp"
#include "util/overloaded.hpp"

namespace qb::core {

namespace {

// The visit has no catch-all branch, so a new alternative in the outcome does not compile until it
// is given an event here. UpToDate maps to a default-constructed event.
ev::UpdateOutcome update_outcome(const launcher_install::LauncherUpdateOutcome& outcome) {
  using Kind = ev::UpdateOutcome::Kind;
  return std::visit(Overloaded{
                        [](const launcher_install::update::UpToDate&) { return ev::UpdateOutcome{}; },
                        [](const launcher_install::update::Replaced& r) {
                          return ev::UpdateOutcome{Kind::Installed, {}, r.executable};
                        },
                        [](const launcher_install::update::Failed& f) {
                          return ev::UpdateOutcome{Kind::Failed, f.text, {}};
                        },
                    },
                    outcome);
}

// The task carries one text for both cases; the ok flag decides whether it becomes the value or
// the error.
Result<std::string> task_text(launcher_install::TaskResult result) {
  if (!result.ok) return fail(std::move(result.text));
  // The explicit move matters: a member of a local object is not moved implicitly on return, so
  // without it the text would be copied.
  return std::move(result.text);
}

// Parameters are taken by value because an awaitable starts only when awaited or spawned. The
// calling lambda has returned by then, and references to its locals would dangle.
Async<ev::UpdateOutcome> launcher_update(fs::path root, EventSink sink, launcher_install::SelfUpdateConfig config) {
  auto updating = launcher_install::run_launcher_update(std::move(root), std::move(sink), std::move(config));
  co_return update_outcome(co_await std::move(updating));
}

Async<Result<std::string>> launcher_check(fs::path root, launcher_install::SelfUpdateConfig config) {
  auto checking = launcher_install::check_launcher_install(std::move(root), false, std::move(config));
  co_return task_text(co_await std::move(checking));
}

Async<Result<std::string>> install_into(fs::path folder, EventSink sink, launcher_install::InstallIntoFolderConfig config) {
  auto installing = launcher_install::install_into_folder(std::move(folder), std::move(sink), std::move(config));
  co_return task_text(co_await std::move(installing));
}

// The bridge's session answers: the reply body of a fresh game session, or none.
Async<std::optional<std::string>> bridge_game_session(integration::BridgeSession session,
                                                      account::AccountsConfig accounts) {
  auto requesting = account::request_game_session(std::move(session.name), std::move(session.token), std::move(accounts));
  auto outcome = co_await std::move(requesting);
  // Any other alternative ends as none, so the bridge learns that there is no session but not why.
  if (auto* granted = std::get_if<account::GameSession>(&outcome)) co_return std::move(granted->body);
  co_return std::nullopt;
}

Async<client_install::ClientAppearance> profile_appearance(std::vector<nlohmann::json> properties, fs::path game_folder,
                                                           appearance::TextureConfig config) {
  auto fetching = appearance::fetch_profile_textures(std::move(properties), std::move(game_folder), std::move(config));
  auto textures = co_await std::move(fetching);
  co_return client_install::ClientAppearance{std::move(textures.skin), textures.slim, std::move(textures.cape)};
}

// A certificate bundle is small; anything larger is not one.
inline constexpr std::uint64_t kTrustAnchorFileCap = 1024 * 1024;

}  // namespace

// Starts from the defaults of CoreConfig and overrides only what the build constants set; a zero
// port or an empty string leaves the default. The trust anchors come last because their early
// returns end the function: a setting added below them would be skipped whenever no anchor file is
// configured or readable.
CoreConfig system_core_config() {
  CoreConfig config;
  // A local texture host: its port, and the address its name stands for.
  if (build::texture_port != 0) config.textures.port = build::texture_port;
  if (!build::texture_address.empty()) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(std::string(build::texture_address), ec);
    if (!ec) config.textures.pinned = {net::PinnedHost{std::string(build::texture_host), {{address, 0}}}};
  }
  if (build::extra_trust_anchor_file.empty()) return config;
  // Unreadable: no extra anchors, so the clients trust only the system store and say so on connecting.
  auto pem = read_file(fs::path(build::extra_trust_anchor_file), kTrustAnchorFileCap);
  if (!pem) return config;
  // One element holds the whole file, however many certificates are in it.
  const std::vector<std::string> anchors{std::move(*pem)};
  // Each of these configs keeps its own list, so a further client with its own anchors has to be
  // added here to accept the same certificates.
  config.sign_in.accounts.trust_anchors_pem = anchors;
  config.sign_in.accounts.dns.trust_anchors_pem = anchors;
  config.client_install.download.trust_anchors_pem = anchors;
  config.self_update.download.trust_anchors_pem = anchors;
  config.textures.trust_anchors_pem = anchors;
  return config;
}

// The lambdas capture by value since config is only borrowed. Capturing accounts by copy copies
// the object behind the reference; a capture by reference would dangle once the caller's config is
// gone.
CoreServices system_core_services(const CoreConfig& config) {
  CoreServices s;
  const account::AccountsConfig& accounts = config.sign_in.accounts;

  s.browser_sign_in = [sign_in = config.sign_in](bool with_account_key) {
    return account::browser_sign_in(with_account_key, sign_in);
  };
  // Loading, saving and deleting the session block, and the loop runs them through on_pool.
  // Sign-in and logout are coroutines that it spawns on its strand.
  s.load_saved_session = [accounts] { return account::load_saved_session(accounts); };
  s.save_session = [accounts](const account::StoredSession& session) { return account::save_session(session, accounts); };
  s.delete_session_file = [] { return account::delete_session_file(); };
  s.send_logout = [accounts](account::StoredSession session) { return account::send_logout(std::move(session), accounts); };
  s.request_game_session = [accounts](std::string name, std::string token) {
    return account::request_game_session(std::move(name), std::move(token), accounts);
  };

  // The number found is a process id: the loop stores it in running_game and later passes it to
  // close_game_window.
  s.find_game_window = [](const fs::path& exe) { return game_window::find_game_window(exe); };
  s.close_game_window = [](std::uint32_t pid, const fs::path& exe) { return game_window::close_game_window(pid, exe); };
  s.activate_game_window = [](std::uint32_t pid) { (void)game_window::activate_game_window(pid); };
  // game_runs counts a failure here as a running game, the same as a positive answer.
  s.activate_running_game = [activation = config.activation] { return game_window::activate_running_game(activation); };
  s.poll_running_game = [](std::uint32_t pid, fs::path exe, RunningGame running, EventSink sink) {
    return game_window::poll_running_game(pid, std::move(exe), std::move(running), std::move(sink));
  };
  integration::LaunchConfig launch = config.launch;
  // A fetcher already present in the config wins; the default is installed only when the slot is
  // empty. The same holds for the textures below.
  if (!launch.fetch_game_session) {
    launch.fetch_game_session = [accounts](integration::BridgeSession session) {
      return bridge_game_session(std::move(session), accounts);
    };
  }
  if (!launch.fetch_textures) {
    launch.fetch_textures = [textures = config.textures](std::vector<nlohmann::json> properties, fs::path game_folder) {
      return profile_appearance(std::move(properties), std::move(game_folder), textures);
    };
  }
  s.launch_game = [launch](integration::LaunchRequest request, CoreExecutors executors) {
    // The captured config is a template for repeated launches, so each call fills in a copy and
    // moves that away.
    integration::LaunchConfig with_core = launch;
    with_core.runtime = std::move(executors.runtime);
    with_core.blocking = std::move(executors.blocking);
    return integration::launch_game(std::move(request), std::move(with_core));
  };

  s.run_client_install = [install = config.client_install](fs::path folder, storage::ReleaseChannel channel,
                                                           bool full_check, EventSink sink) {
    return client_install::run_client_install(std::move(folder), channel, full_check, std::move(sink), install);
  };

  s.check_install_prerequisites = [](const fs::path& folder) { return launcher_install::check_install_prerequisites(folder); };
  launcher_install::InstallIntoFolderConfig install;
  install.steps.migrate_legacy_layout = [](const fs::path& folder) { return storage::migrate_legacy_layout(folder); };
  install.steps.remove_previous_runtime = [](const fs::path& folder) { storage::remove_previous_runtime(folder); };
  install.steps.adopt_install_folder = [](const fs::path& folder) { return adopt_install_folder(folder); };
  // Both configs already carry the extra trust anchors, so an install into a folder downloads with
  // the same trust as a separate update.
  install.launcher = config.self_update;
  install.client = config.client_install;
  s.install_into_folder = [install](fs::path folder, EventSink sink, CoreExecutors executors) {
    launcher_install::InstallIntoFolderConfig with_core = install;
    with_core.launcher.blocking = std::move(executors.blocking);
    return install_into(std::move(folder), std::move(sink), std::move(with_core));
  };
  s.check_launcher_install = [update = config.self_update](fs::path root, CoreExecutors executors) {
    launcher_install::SelfUpdateConfig with_core = update;
    with_core.blocking = std::move(executors.blocking);
    return launcher_check(std::move(root), std::move(with_core));
  };
  // Unlike the check above, this one takes the sink and answers with an UpdateOutcome instead of a
  // text.
  s.run_launcher_update = [update = config.self_update](fs::path root, EventSink sink, CoreExecutors executors) {
    launcher_install::SelfUpdateConfig with_core = update;
    with_core.blocking = std::move(executors.blocking);
    return launcher_update(std::move(root), std::move(sink), std::move(with_core));
  };
  s.create_desktop_shortcut_task = [] { return launcher_install::create_desktop_shortcut_task(); };
  s.runs_outside_managed_root = [] { return launcher_install::runs_outside_managed_root(); };
  s.clean_launcher_leftovers = [](const fs::path& root) { launcher_install::clean_launcher_leftovers(root); };

  // The current root is resolved at the time of the call, not when the table is built, so a second
  // move starts from the root in force then.
  s.change_data_root = [](const fs::path& folder) { return change_data_root_task(folder); };
  // Session expiry is in whole seconds, and the loop divides this value by 1000000000 before
  // comparing. With expires at 100, a clock of 99999999999 gives 99 and keeps the session;
  // 100000000000 gives 100 and ends it.
  s.unix_time_nanos = [] { return qb::unix_time_nanos(); };
  return s;
}

}  // namespace qb::core

#include "core/core_services.hpp"

#include <utility>
#include <variant>

#include "core/core_loop.hpp"
#include "launcher_install/install_folder_files.hpp"
#include "util/clock.hpp"

namespace qb::core {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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

Async<ev::UpdateOutcome> launcher_update(fs::path root, EventSink sink, launcher_install::SelfUpdateConfig config) {
  co_return update_outcome(co_await launcher_install::run_launcher_update(std::move(root), std::move(sink),
                                                                          std::move(config)));
}

Async<Result<std::string>> launcher_check(fs::path root, launcher_install::SelfUpdateConfig config) {
  const auto result = co_await launcher_install::check_launcher_install(std::move(root), false, std::move(config));
  if (!result.ok) co_return fail(result.text);
  co_return result.text;
}

constexpr std::string_view kUnavailableText = "Эта операция ещё недоступна в этой сборке лаунчера.";

}  // namespace

CoreServices system_core_services(const CoreConfig& config) {
  CoreServices s;
  const account::AccountsConfig& accounts = config.sign_in.accounts;

  s.browser_sign_in = [sign_in = config.sign_in](bool with_account_key) {
    return account::browser_sign_in(with_account_key, sign_in);
  };
  s.load_saved_session = [accounts] { return account::load_saved_session(accounts); };
  s.save_session = [accounts](const account::StoredSession& session) { return account::save_session(session, accounts); };
  s.delete_session_file = [] { return account::delete_session_file(); };
  s.send_logout = [accounts](account::StoredSession session) { return account::send_logout(std::move(session), accounts); };
  s.request_game_session = [accounts](std::string name, std::string token) {
    return account::request_game_session(std::move(name), std::move(token), accounts);
  };

  s.run_client_install = [install = config.client_install](fs::path folder, storage::ReleaseChannel channel,
                                                           bool full_check, EventSink sink) {
    return client_install::run_client_install(std::move(folder), channel, full_check, std::move(sink), install);
  };

  s.check_launcher_install = [update = config.self_update](fs::path root) {
    return launcher_check(std::move(root), update);
  };
  s.run_launcher_update = [update = config.self_update](fs::path root, EventSink sink) {
    return launcher_update(std::move(root), std::move(sink), update);
  };
  s.clean_launcher_leftovers = [](const fs::path& root) { launcher_install::clean_launcher_leftovers(root); };

  s.change_data_root = [](const fs::path& folder) { return change_data_root_task(folder); };

  // Until the game-window and installation services are wired: no game is seen, and the operations
  // answer that they are not available.
  s.find_game_window = [](const fs::path&) { return std::optional<std::uint32_t>(); };
  s.close_game_window = [](std::uint32_t, const fs::path&) { return false; };
  s.activate_game_window = [](std::uint32_t) {};
  s.activate_running_game = [] { return Result<bool>(false); };
  s.poll_running_game = [](std::uint32_t, fs::path, RunningGame, EventSink) -> Async<void> { co_return; };
  s.check_install_prerequisites = [](const fs::path&) -> Result<void> { return fail(std::string(kUnavailableText)); };
  s.install_into_folder = [](fs::path, EventSink) -> Async<Result<std::string>> {
    co_return fail(std::string(kUnavailableText));
  };
  s.create_desktop_shortcut_task = []() -> Result<void> { return fail(std::string(kUnavailableText)); };
  s.runs_outside_managed_root = [] { return true; };

  s.unix_time_nanos = [] { return qb::unix_time_nanos(); };
  return s;
}

}  // namespace qb::core

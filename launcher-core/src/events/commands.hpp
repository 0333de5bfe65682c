#pragma once
// What the window asks of the core (UiCommand) and what the core reports back (CoreEvent).
// Both are plain values: each owns its payload, and the core drops a command once handled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace qb::core {

namespace cmd {
struct StartBrowserSignIn { bool with_account_key = false; };
struct CancelBrowserSignIn {};
struct ForgetSession {};
struct PlayGame { std::string server_address; };
struct CloseGame {};
struct MoveDataFolder { std::filesystem::path target; };
struct MakeDesktopShortcut {};
struct InstallIntoFolder { std::filesystem::path target; };
struct UpdateLauncher {};
struct AutoUpdateLauncher {};
struct VerifyClient {};
struct WriteDiagnosticsReport {};
}  // namespace cmd

// The alternatives stand in the order of the command kinds; index() is the kind's number.
using UiCommand =
    std::variant<cmd::StartBrowserSignIn, cmd::CancelBrowserSignIn, cmd::ForgetSession, cmd::PlayGame,
                 cmd::CloseGame, cmd::MoveDataFolder, cmd::MakeDesktopShortcut, cmd::InstallIntoFolder,
                 cmd::UpdateLauncher, cmd::AutoUpdateLauncher, cmd::VerifyClient, cmd::WriteDiagnosticsReport>;

// A result that is either a success value or an error text. Kept apart from Result<T> because a
// success here may itself be a text.
template <class T>
struct Outcome {
  bool ok = true;
  T value{};          // meaningful when ok
  std::string error;  // meaningful when !ok

  static Outcome success(T v) { return Outcome{true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return Outcome{false, T{}, std::move(text)}; }
};

struct ShortcutResult {
  bool ok = true;
  std::string error;
};

namespace ev {
struct SessionChanged { std::optional<std::string> player_name; };
struct SignInStarted {};
struct SignInFailed { std::string text; };
struct DataFolderMoved { bool failed = false; std::string message; };
struct ShortcutFinished { ShortcutResult result; };
struct MaintenanceProgress { std::string text; };
struct UpdateProgress { std::string text; };

struct UpdateOutcome {
  enum class Kind { NothingToDo, Failed, Installed };
  Kind kind = Kind::NothingToDo;
  std::string failure;                    // for Failed
  std::filesystem::path new_executable;  // for Installed
};
struct UpdateCheckFinished { UpdateOutcome outcome; };

struct TaskFinished {
  Outcome<std::string> result;  // success text or error text
  bool after_install = false;
};
struct PlayStatus { std::string text; };
struct GameStarted {};
struct GameExited { std::string text; };
struct PlayFailed { std::string text; };
struct GameLogReady { std::filesystem::path path; };
struct DiagnosticsReportReady { Outcome<std::filesystem::path> result; };
struct StartStageReached { std::string label; std::uint8_t percent = 0; };
struct GameReady {};
struct GameAlreadyRunning {};
struct StartUnconfirmed {};
struct OverlayStatus { std::string text; };
struct OverlayMessage { std::string text; };
}  // namespace ev

// The alternatives stand in the order of the event kinds; index() is the kind's number.
using CoreEvent =
    std::variant<ev::SessionChanged, ev::SignInStarted, ev::SignInFailed, ev::DataFolderMoved,
                 ev::ShortcutFinished, ev::MaintenanceProgress, ev::UpdateProgress, ev::UpdateCheckFinished,
                 ev::TaskFinished, ev::PlayStatus, ev::GameStarted, ev::GameExited, ev::PlayFailed,
                 ev::GameLogReady, ev::DiagnosticsReportReady, ev::StartStageReached, ev::GameReady,
                 ev::GameAlreadyRunning, ev::StartUnconfirmed, ev::OverlayStatus, ev::OverlayMessage>;

// The text a failure-bearing event carries for the launcher event log, or none for every event
// that reports no failure.
std::optional<std::string> event_failure_text(const CoreEvent& event);

}  // namespace qb::core

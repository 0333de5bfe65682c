#pragma once
// The running game and its window: asking a running game to come forward through the lock file it
// writes (and so learning whether one answers), following a game the launcher did not start, and
// finding, raising and closing the game's top-level window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "events/event_sink.hpp"
#include "events/running_game.hpp"
#include "platform/desktop_windows.hpp"
#include "util/result.hpp"

namespace qb::game_window {

namespace fs = std::filesystem;

// The window filter of one enumeration.
struct GameWindowFilter {
  bool found = false;
  platform::WindowHandle window = 0;
  std::uint32_t process_id = 0;
  bool pid_filter = false;
  std::uint32_t wanted_process_id = 0;
  std::optional<fs::path> game_executable;
};

// The enumeration callback: records the first visible, ownerless window that passes the filter.
// Returns whether the enumeration goes on.
bool match_game_window(const platform::TopLevelWindow& window, GameWindowFilter& filter);
// Runs the filter over the desktop's top-level windows in the system's order.
GameWindowFilter enumerate_game_windows(GameWindowFilter filter);

// Whether the process runs the executable: the same path without regard to the case of ASCII
// letters, or the same file once both are resolved.
bool is_game_process(std::uint32_t process_id, const fs::path& expected_executable);

// The process id of the first visible, ownerless top-level window of the game executable.
std::optional<std::uint32_t> find_game_window(const fs::path& game_executable);
// Asks the first such window of the process (and, when given, of the executable) to close; true when
// the request was delivered. Does not wait for the game to end.
bool close_game_window(std::uint32_t process_id, const std::optional<fs::path>& game_executable);
// Brings the first such window of the process forward; true when it is, or was, the foreground window.
bool activate_game_window(std::uint32_t process_id);
// The restore and foreground steps on a found window.
bool bring_window_forward(platform::WindowHandle window);

// The activation exchange's limits; the defaults are the system's own.
struct ActivationConfig {
  std::optional<fs::path> lock_path;  // default: game_instance_lock_path for runtime/client of the data root
  std::chrono::milliseconds connect_timeout{300};
  std::chrono::milliseconds io_timeout{500};       // each write and each read
  std::chrono::milliseconds total_timeout{1500};   // the whole exchange after the connection
  std::size_t reply_cap = 8192;                    // bytes of the one reply line
};

// True: a game answered "ACK". False: no game answers (no lock file, or a stale one, now removed).
// An error: the lock file is unreadable, or a game was reached but the exchange failed. Blocks the
// calling thread within the limits above.
Result<bool> activate_running_game();
Result<bool> activate_running_game(const ActivationConfig& config);

// Follows a game the launcher did not start until its process is gone, then clears `running_game`
// (only while it still holds this id) and, when it did, reports GameExited.
boost::asio::awaitable<void> poll_running_game(std::uint32_t process_id, fs::path game_executable,
                                               core::RunningGame running_game, core::EventSink events);
boost::asio::awaitable<void> poll_running_game(std::uint32_t process_id, fs::path game_executable,
                                               core::RunningGame running_game, core::EventSink events,
                                               std::chrono::milliseconds interval);

inline constexpr std::string_view kGameProcessEndedText = "Игровой процесс завершился";

}  // namespace qb::game_window

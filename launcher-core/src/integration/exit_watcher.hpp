#pragma once
// The end of a started game: its exit record, the channel's playtime, the run's launcher.log line
// and the GameExited message, with the newest crash report of the run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "events/event_sink.hpp"
#include "events/running_game.hpp"
#include "util/async.hpp"
#include "platform/async_process.hpp"
#include "util/result.hpp"

namespace qb::integration {

namespace fs = std::filesystem;

// *channel*/profile/playtime.txt as a number; 0 when missing, unreadable, not UTF-8 or not a number.
std::uint64_t read_playtime(const fs::path& channel_folder);
// Replaces the total through "playtime-{pid}.tmp" in the channel folder; failures are silent.
void write_playtime(const fs::path& channel_folder, std::uint64_t total);

// The crash reports' filter and choice.
std::vector<fs::path> list_txt_files(const fs::path& folder);
std::optional<fs::path> newest_by_modified_time(const std::vector<fs::path>& files);
// The newest *.txt in tessark_home/crash-reports, or none.
std::optional<fs::path> find_newest_crash_report(const fs::path& tessark_home);

// "5.5s", "3s", "12.25ms", "7µs", "40ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// How the game ended, for the player (without the crash report).
std::string game_exit_message(const Result<platform::ExitStatus>& status, const fs::path& game_log);

struct ExitWatch {
  platform::AsyncChildProcess game;
  TaskHandle monitor;
  TaskHandle bridge;
  fs::path run_folder;
  fs::path channel_folder;
  fs::path tessark_home;
  core::RunningGame running_game;
  std::uint32_t pid = 0;
  core::EventSink events;
  boost::asio::any_io_executor blocking;  // the records' file work; empty: the process-wide pool
};

// Waits for the game to exit, stops the run's monitor and bridge, and leaves the run's traces.
boost::asio::awaitable<void> watch_game_exit(ExitWatch watch);

}  // namespace qb::integration

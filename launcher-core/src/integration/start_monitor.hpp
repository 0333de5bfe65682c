#pragma once
// Following the game's start in its log: the start markers become rising stages, the game's window
// is brought forward, and the monitor ends with GameReady at the first frame or StartUnconfirmed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "events/event_sink.hpp"
#include "integration/broadcast.hpp"

namespace qb::integration {

struct StartMarker {
  std::string_view marker;
  std::string_view label;
  std::uint8_t percent;
};
inline constexpr StartMarker kStartMarkers[] = {
    {"loading screen shown", "Подготовка игрового окна", 45},
    {"core-ready", "Основные ресурсы загружены", 66},
    {"world renderer ready", "Рендер мира готов", 85},
    {"first frame after", "Первый кадр отрисован", 100},
};
inline constexpr std::string_view kFirstStageLabel = "Игровой процесс запущен";
inline constexpr std::string_view kWindowFocusLine = "WINDOW\tFOCUS";

struct StartMonitorConfig {
  std::chrono::milliseconds first_frame_limit{60000};
  std::chrono::milliseconds idle_wait{100};
  std::chrono::milliseconds focus_interval{250};
  std::size_t longest_unfinished_line = 32768;
  boost::asio::any_io_executor blocking;  // file reads and window calls; empty: the default pool
  // One foreground attempt on the game's window; empty: the desktop's own.
  std::function<bool(std::uint32_t pid)> bring_forward;
};

// The stages a complete line reports above the current percent, in table order; raises `current`.
std::vector<const StartMarker*> stages_of_line(std::string_view line, std::uint8_t& current);

boost::asio::awaitable<void> monitor_game_start(std::filesystem::path log, std::uint32_t pid, BroadcastSender outgoing,
                                                core::EventSink events, StartMonitorConfig config);

}  // namespace qb::integration

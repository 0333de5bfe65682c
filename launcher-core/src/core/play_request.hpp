#pragma once
// The PlayGame command: a valid session and no game already running, the data root, settings, channel
// folder and server address of this start, the client release brought up to date, a fresh game session
// from the accounts service, and the hand-off to the launch. Each step lets the next run or ends the
// request with one event.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/core_loop.hpp"

namespace qb::core {

inline constexpr std::string_view kSignInFirstText = "Войдите в аккаунт Quillbrook";
inline constexpr std::string_view kSessionCheckFailedLabel = "Не удалось проверить игровую сессию";
inline constexpr std::string_view kWaitingForGameWindowText = "Игра уже запущена, ожидаю её окно";
inline constexpr std::string_view kGameFolderUnavailableLabel = "Папка игры недоступна";
inline constexpr std::string_view kSessionExpiredText = "Сессия истекла. Войдите снова.";
inline constexpr std::string_view kLaunchFailedLabel = "Ошибка запуска";

// Runs the request to its end on the loop's strand; it may clear the held session and adopt a game.
boost::asio::awaitable<void> play_request(CoreState& state, std::string server_address);

}  // namespace qb::core

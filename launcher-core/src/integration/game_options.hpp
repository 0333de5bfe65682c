#pragma once
// The game's options in the channel's game folder: never the multiplayer warning, and a few defaults
// on a channel's very first start. The player's own options are kept.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace qb::integration {

inline constexpr std::string_view kWarningPrefix = "skipMultiplayerWarning:";
inline constexpr std::string_view kWarningLine = "skipMultiplayerWarning:true";
inline constexpr std::string_view kGraphicsDefaults = "preset:custom\nlodDistance:8192\n";

// Returns the file system's error text.
Result<void> write_game_options_defaults(const std::filesystem::path& game_folder);
// "Не удалось сохранить параметры сетевой игры: {}" around an error; success passes through.
Result<void> map_game_options_error(Result<void> result);

// The warning lines of the text, each whole (leading U+FEFF kept, line ending not).
std::vector<std::string> collect_options_warning_lines(std::string_view text);
// The text without its warning pieces; every other piece keeps its place and its line ending.
std::string keep_options_lines(std::string_view text);

}  // namespace qb::integration

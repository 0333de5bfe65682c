#include "integration/game_options.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::integration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_warning_piece(std::string_view piece) {
  while (piece.starts_with(kByteOrderMark)) piece.remove_prefix(kByteOrderMark.size());
  return piece.starts_with(kWarningPrefix);
}

// Pieces cut after every LF, each with its own line ending; a last piece may have none.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    const std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

Result<bool> file_exists(const fs::path& path) {
  auto kind = platform::entry_kind_following(path);
  if (!kind) return fail(kind.error());
  return *kind != platform::EntryKind::Missing;
}

}  // namespace

std::vector<std::string> collect_options_warning_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : pieces_of(text)) {
    // Only a CR before the LF belongs to the line ending: a last line that ends in a CR alone
    // keeps it, and is then not the wanted line.
    if (piece.ends_with('\n')) {
      piece.remove_suffix(1);
      if (piece.ends_with('\r')) piece.remove_suffix(1);
    }
    if (is_warning_piece(piece)) out.emplace_back(piece);
  }
  return out;
}

std::string keep_options_lines(std::string_view text) {
  std::string out;
  for (std::string_view piece : pieces_of(text)) {
    if (!is_warning_piece(piece)) out += piece;
  }
  return out;
}

Result<void> write_game_options_defaults(const fs::path& game_folder) {
  const fs::path options = game_folder / "options.txt";
  const fs::path graphics = game_folder / "tessark-graphics.txt";
  auto options_exist = file_exists(options);
  if (!options_exist) return fail(options_exist.error());
  bool first_start = false;
  if (!*options_exist) {
    auto graphics_exist = file_exists(graphics);
    if (!graphics_exist) return fail(graphics_exist.error());
    first_start = !*graphics_exist;
  }

  std::string old_text;
  if (*options_exist) {
    auto read = read_file(options);
    if (!read) {
      auto kind = platform::entry_kind_following(options);
      if (!(kind && *kind == platform::EntryKind::Missing)) return fail(read.error());
    } else if (!is_valid_utf8(*read)) {
      return fail("stream did not contain valid UTF-8");
    } else {
      old_text = std::move(*read);
    }
  }
  const auto warnings = collect_options_warning_lines(old_text);
  const std::uint32_t pid = platform::process_id();

  if (first_start) {
    const fs::path temp = game_folder / fmt::format("graphics-quillbrook-{}.tmp", pid);
    if (auto w = write_file_atomic(graphics, kGraphicsDefaults, temp); !w) return w;
  }

  if (warnings.size() == 1 && warnings.front() == kWarningLine) return {};

  const std::string_view ending = old_text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string text = keep_options_lines(old_text);
  if (!text.empty() && !text.ends_with('\n')) text += ending;
  text += kWarningLine;
  text += ending;
  if (first_start) {
    for (std::string_view line : {"lang:ru_ru", "guiScale:3", "soundCategory_master:0.5"}) {
      text += line;
      text += ending;
    }
  }
  const fs::path temp = game_folder / fmt::format("options-quillbrook-{}.tmp", pid);
  return write_file_atomic(options, text, temp);
}

Result<void> map_game_options_error(Result<void> result) {
  if (result) return result;
  return fail(fmt::format("Не удалось сохранить параметры сетевой игры: {}", result.error()));
}

}  // namespace qb::integration

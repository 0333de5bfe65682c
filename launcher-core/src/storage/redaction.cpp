/*
 * Strips identifying values out of text by plain replacement, then by inspecting one word at a
 * time. read_identity_values collects the values to hide, and redact_identity_text swaps them for
 * placeholders before redact_token looks for addresses and long hex runs in what is left.
 * names_sensitive_key only answers a question, so its caller has to drop the text itself.
 */
#include "storage/redaction.hpp"

#include "platform/platform.hpp"
#include "storage/settings.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::storage {

bool names_sensitive_key(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (auto word : kSensitiveKeyWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_ipv4_text(std::string_view text) {
  text = text.substr(0, text.find(':'));
  int pieces = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (++pieces > 4) return false;
    if (!parse_unsigned_decimal(piece, 255)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few pieces fail here, as "1.2.3" does with three; a fifth piece already fails inside the
  // loop.
  return pieces == 4;
}

namespace {

bool is_core_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

bool is_long_hex(std::string_view s) {
  if (s.size() < 40) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would match at the same position forever. This check also lets an unknown
  // player name or server leave the text unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string redact_token(std::string_view word) {
  std::size_t begin = 0;
  std::size_t end = word.size();
  while (begin < end && !is_core_char(word[begin])) ++begin;
  while (end > begin && !is_core_char(word[end - 1])) --end;
  const std::string_view core = word.substr(begin, end - begin);
  if (core.empty() || !(is_ipv4_text(core) || is_long_hex(core))) return std::string(word);
  return replace_all(word, core, "<redacted>");
}

std::string redact_identity_text(std::string_view text, std::string_view user_profile, std::string_view player_name,
                                 std::string_view server_address) {
  // A profile of "/" (HOME=/) or none names no one: every separator is no profile path.
  const bool names_a_profile = user_profile.find_first_not_of("/\\") != std::string_view::npos;
  // The profile path goes first because it may contain the player name; replacing the name earlier
  // would alter the path and stop it from matching.
  std::string step = names_a_profile ? replace_all(text, user_profile, "%USERPROFILE%") : std::string(text);
  step = replace_all(step, player_name, "<player>");
  step = replace_all(step, server_address, "<server>");
  std::string out;
  for (auto word : split_white_space(step)) {
    // Words are joined by one space, so line breaks and runs of white space are not preserved.
    if (!out.empty()) out.push_back(' ');
    out += redact_token(word);
  }
  return out;
}

std::string settings_value_with_prefix(std::string_view text, std::string_view prefix) {
  // The bound includes text.size(), so a text ending in a line break gets one last empty line and
  // the loop then stops.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

IdentityValues read_identity_values(const std::filesystem::path& root) {
  IdentityValues id;
  if (auto profile = platform::environment_folder("USERPROFILE")) {
    if (auto text = platform::path_to_utf8(*profile)) id.user_profile = *text;
  }
  // When the file can't be used, both fields stay empty and their replacements do nothing.
  auto settings = read_file(settings_path(root), kSmallFileLimit);
  if (settings && is_valid_utf8(*settings)) {
    id.player_name = settings_value_with_prefix(*settings, "player_name=");
    id.server_address = settings_value_with_prefix(*settings, "server_address=");
  }
  return id;
}

}  // namespace qb::storage

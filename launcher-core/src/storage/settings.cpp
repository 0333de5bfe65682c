/*
 * Converts the player's settings between a LauncherSettings value and key=value lines, and handles
 * text that is missing, damaged or out of range. Reading runs from read_settings into
 * parse_settings, which starts from defaults, lets known lines override them and clamps the memory
 * last. Saving runs through save_settings_to, which checks the values, sets an undecodable old
 * file aside and writes the composed text through a temporary. The key names in compose_settings
 * and parse_settings must stay in step, or a saved value is not read back.
 */
#include "storage/settings.hpp"

#include "util/decimal.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "qb/build_config.hpp"
#include "platform/platform.hpp"
#include "storage/event_log.hpp"
#include "storage/stale_temporaries.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::storage {

namespace {

constexpr std::uint32_t kMinMemoryMib = 1024;
constexpr std::uint32_t kDefaultMemoryMib = 4096;

// Limits the value to between 1024 and the machine's memory in MiB. With 8589934592 bytes the cap
// is 8192, so 16384 becomes 8192 and 512 becomes 1024. When the total is unknown the cap is 4096.
std::uint32_t clamp_memory(std::uint32_t value, std::optional<std::uint64_t> total_bytes) {
  std::uint64_t cap = kDefaultMemoryMib;
  if (total_bytes) {
    cap = std::min<std::uint64_t>(*total_bytes / 1048576, 4294967295ull);
    // A machine reporting less than 1024 MiB still gets a cap of 1024, so the upper limit never
    // falls below the lower one.
    cap = std::max<std::uint64_t>(cap, kMinMemoryMib);
  }
  if (value < kMinMemoryMib) return kMinMemoryMib;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, cap));
}

std::optional<std::uint64_t> total_physical_memory() {
  if (auto m = platform::memory_status()) return m->total_bytes;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  // The settings file has always taken a leading plus sign, as an unsigned number's text may carry.
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal_digits(text, max);
}

fs::path settings_path(const fs::path& root) { return root / kSettingsRelativePath; }

std::string default_server_address() { return fmt::format("{}:25566", build::project_host); }

LauncherSettings default_settings() {
  LauncherSettings s;
  s.player_name = std::string(kDefaultPlayerName);
  s.server_address = default_server_address();
  // The channel follows the install mode here, overriding the Public that the struct starts with.
  s.release_channel = is_preview_install() ? ReleaseChannel::Test : ReleaseChannel::Public;
  return s;
}

// Defaults are set before the loop, so a key that is absent keeps its default, and unknown keys
// are skipped. When a key appears twice, the later line is applied over the earlier one.
LauncherSettings parse_settings(std::string_view text, bool preview, std::optional<std::uint64_t> total_memory_bytes) {
  LauncherSettings s;
  s.player_name = std::string(kDefaultPlayerName);
  s.server_address = default_server_address();
  s.release_channel = preview ? ReleaseChannel::Test : ReleaseChannel::Public;

  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : end - pos);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // After the last line the position moves past the end, which is what ends the loop; an empty
    // text passes through once as an empty line.
    pos = last ? text.size() + 1 : end + 1;

    // Keys hold no "=", so the text before the first "=" is the key and the rest the value as it is.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view v = line.substr(eq + 1);
    // Only the exact text "true" switches a flag on. A misspelt value therefore turns
    // show_tray_icon off, although its default is on.
    const bool flag = v == "true";

    if (key == "player_name") {
      if (!v.empty()) s.player_name = std::string(v);
    } else if (key == "server_address") {
      if (!v.empty()) s.server_address = std::string(v);
    } else if (key == "skin_model") {
      s.slim_skin = v == "slim";
    } else if (key == "custom_skin") {
      // A NUL would cut the path short in every system call: such a value names no skin.
      const bool usable = !v.empty() && v.find('\0') == std::string_view::npos;
      s.custom_skin = usable ? std::optional<fs::path>(platform::path_from_utf8(v)) : std::nullopt;
    } else if (key == "hide_to_tray") {
      s.hide_to_tray = flag;
    } else if (key == "show_tray_icon") {
      s.show_tray_icon = flag;
    } else if (key == "close_to_tray") {
      s.close_to_tray = flag;
    } else if (key == "show_game_console") {
      s.show_game_console = flag;
    } else if (key == "release_channel") {
      // An unrecognised channel name falls back to Public, even on a preview install.
      s.release_channel = v == "test" ? ReleaseChannel::Test : v == "dev" ? ReleaseChannel::Dev : ReleaseChannel::Public;
    } else if (key == "test_channel") {
      // This key sets the same field as release_channel, so the line that comes later in the file
      // decides.
      s.release_channel = flag ? ReleaseChannel::Test : ReleaseChannel::Public;
    } else if (key == "memory_mib") {
      const auto n = parse_unsigned_decimal(v, 4294967295ull);
      // A number that can't be parsed or exceeds 32 bits gives 4096 and not the largest allowed
      // value: "5000000000" ends up as 4096 before the clamp.
      s.memory_mib = n ? static_cast<std::uint32_t>(*n) : kDefaultMemoryMib;
    }
  }
  // Clamping after the loop covers the default as well: with 2048 MiB of memory and no memory_mib
  // line, the result is 2048.
  s.memory_mib = clamp_memory(s.memory_mib, total_memory_bytes);
  return s;
}

LauncherSettings read_settings(const fs::path& root) {
  const auto text = read_file(settings_path(root), kSmallFileLimit);
  // One invalid byte anywhere discards the whole text, not just the line it is in.
  if (!text || !is_valid_utf8(*text)) return default_settings();
  return parse_settings(*text, is_preview_install(), total_physical_memory());
}

LauncherSettings load_settings() { return read_settings(resolve_data_root()); }

std::string compose_settings(const LauncherSettings& s) {
  const auto b = [](bool v) { return v ? "true" : "false"; };
  // No skin is written as an empty value, which parse_settings reads back as none.
  const std::string skin = s.custom_skin ? platform::path_display(*s.custom_skin) : std::string();
  return fmt::format(
      "player_name={}\nserver_address={}\nskin_model={}\ncustom_skin={}\nhide_to_tray={}\nshow_tray_icon={}\n"
      "close_to_tray={}\nshow_game_console={}\nmemory_mib={}\nrelease_channel={}\n",
      s.player_name, s.server_address, s.slim_skin ? "slim" : "classic", skin, b(s.hide_to_tray),
      b(s.show_tray_icon), b(s.close_to_tray), b(s.show_game_console), s.memory_mib,
      release_channel_text(s.release_channel));
}

namespace {

// The file has no escaping: a line break inside a value would split it into lines that read back as
// other keys, so such a value is refused rather than written.
Result<void> check_single_line(const LauncherSettings& s) {
  // The skin is checked in its display form because that is the text compose_settings writes.
  const std::string skin = s.custom_skin ? platform::path_display(*s.custom_skin) : std::string();
  const std::array<std::pair<std::string_view, std::string_view>, 3> values{
      {{"player_name", s.player_name}, {"server_address", s.server_address}, {"custom_skin", skin}}};
  for (const auto& [key, value] : values) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return fail(fmt::format("значение {} содержит перевод строки", key));
    }
  }
  return {};
}

// A settings file that exists but can't be read or decoded is kept beside under another name before it
// is replaced, so the player's old values are not lost without a trace. When it can't be kept, the save
// fails and the file stays where it is.
Result<void> keep_unreadable_settings(const fs::path& root, const fs::path& target) {
  const auto kind = platform::entry_kind_following(target);
  if (!kind || *kind == platform::EntryKind::Missing) return {};
  const auto text = read_file(target, kSmallFileLimit);
  if (text && is_valid_utf8(*text)) return {};
  fs::path kept = target;
  // The name is fixed, so at most one set-aside file exists beside the settings.
  kept += ".unreadable";
  if (auto r = rename_replacing(target, kept); !r) return r;
  append_launcher_event(root, "Файл настроек не удалось прочитать; он сохранён как launcher-settings.txt.unreadable");
  return {};
}

}  // namespace

// The values are checked before the disk is touched, so refused settings leave the old file as it
// was. The folder must exist before the temporary is written, and the unreadable file must be
// moved before the new one takes its place.
Result<void> save_settings_to(const fs::path& root, const LauncherSettings& settings) {
  if (auto r = check_single_line(settings); !r) return r;
  const fs::path target = settings_path(root);
  const fs::path profile = target.parent_path();
  if (auto r = create_folder_all(profile); !r) return r;
  if (auto r = keep_unreadable_settings(root, target); !r) return r;
  // The process id in this name lets remove_stale_temporaries tell a leftover from a save that is
  // still running.
  const fs::path temp = own_temporary_path(profile, kSettingsTemporary);
  return write_file_atomic(target, compose_settings(settings), temp);
}

Result<void> save_settings(const LauncherSettings& settings) { return save_settings_to(resolve_data_root(), settings); }

fs::path current_game_exe_path() {
  // The root is resolved once, so the channel setting and the folder built from it belong to the
  // same data root.
  const fs::path root = resolve_data_root();
  const auto settings = read_settings(root);
  return channel_folder(root, settings.release_channel) / "client/quillbrook-game.exe";
}

Result<void> validate_player_name(std::string_view text) {
  // The length is counted in bytes, which equals characters here because only ASCII passes.
  const bool ok = text.size() >= 3 && text.size() <= 16 && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) return fail("ник должен содержать 3–16 символов: латинские буквы, цифры или _");
  return {};
}

// A colon is refused, so the host must come without its port, and an IPv6 address does not pass.
Result<void> validate_server_host(std::string_view text) {
  const bool ok = !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
  if (!ok) return fail("проверьте IP или доменное имя сервера");
  return {};
}

Result<void> validate_server_port(std::string_view text) {
  const auto port = parse_unsigned_decimal(text, 65535);
  // Zero parses as a number and needs its own test, while 65536 already fails the maximum.
  // "+25566" passes, since the parser drops one leading plus.
  if (!port || *port == 0) return fail("порт сервера должен быть числом от 1 до 65535");
  return {};
}

}  // namespace qb::storage

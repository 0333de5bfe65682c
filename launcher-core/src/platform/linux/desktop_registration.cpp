// Linux backend of the desktop registration: an owner-only JSON record in place of the uninstall key and
// freedesktop desktop entries in place of shell links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_registration.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "util/error.hpp"
#include "platform/random.hpp"
#include "util/utf8.hpp"

namespace qb::platform {

namespace {

constexpr std::string_view kRecordFolder = "quillbrook";
constexpr std::string_view kRecordName = "registration.json";
constexpr std::string_view kShortcutName = "quillbrook.desktop";

Result<fs::path> data_home() {
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  if (auto home = environment_variable("HOME"); home && home->starts_with('/')) return fs::path(*home) / ".local/share";
  return fail("не задана домашняя папка (HOME)");
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes the bytes into a new file of the given mode beside the target (never through a link), then
// renames it over the target.
Result<void> replace_file(const fs::path& target, std::string_view bytes, mode_t mode) {
  if (is_link(target)) return fail("папка или файл является ссылкой: " + path_display(target));
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().native(), random_hex(8));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_os_error_text());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(os_error_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is narrowed by the umask; the file gets exactly the one asked for.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  return {};
}

Result<void> create_folders(const fs::path& folder, mode_t last_mode) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (::mkdir(folder.c_str(), last_mode) != 0 && errno != EEXIST) return fail(last_os_error_text());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(last_os_error_text());
  if (S_ISLNK(st.st_mode)) return fail("папка или файл является ссылкой: " + path_display(folder));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

// A value of a desktop entry: the escapes of the freedesktop string type. Control characters have no
// place in a path the launcher writes there.
Result<std::string> entry_value(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("путь не в кодировке UTF-8: " + utf8_lossy(text));
  std::string out;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("путь содержит управляющий символ");
    if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// One argument of an Exec line: always quoted, with the characters that quoting leaves special escaped,
// and "%" doubled (a field code otherwise).
std::string exec_argument(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> exec_line(const fs::path& program, std::string_view argument) {
  std::string line = exec_argument(program.native());
  if (!argument.empty()) line += " " + std::string(argument);
  return entry_value(line);
}

fs::path desktop_folder(const fs::path& home) {
  const auto tool = find_program("xdg-user-dir");
  if (!tool) return home / "Desktop";
  ProcessSpec spec;
  spec.program = *tool;
  spec.arguments = {"DESKTOP"};
  spec.stdout_mode = StdioMode::Pipe;
  if (auto child = spawn_process(spec)) {
    auto line = child->read_stdout_line();
    (void)child->wait();
    // Without a configured desktop folder the tool names the home folder itself.
    if (line && *line && (*line)->starts_with('/') && !same_path(fs::path(**line), home)) return fs::path(**line);
  }
  return home / "Desktop";
}

}  // namespace

Result<fs::path> uninstall_entry_location() {
  auto home = data_home();
  if (!home) return fail(std::move(home.error()));
  return *home / kRecordFolder / kRecordName;
}

Result<UninstallEntry> UninstallEntry::open() {
  auto location = uninstall_entry_location();
  if (!location) return fail(fmt::format("Не удалось зарегистрировать приложение в Windows: {}", location.error()));
  if (auto made = create_folders(location->parent_path(), 0700); !made) {
    return fail(fmt::format("Не удалось зарегистрировать приложение в Windows: {}", made.error()));
  }
  return UninstallEntry(std::move(*location));
}

Result<void> UninstallEntry::set_string(std::string_view name, std::string_view text) {
  const auto failed = [](std::string_view e) {
    return fail(fmt::format("Не удалось записать сведения установки в Windows: {}", e));
  };
  if (!is_valid_utf8(name) || !is_valid_utf8(text)) return failed("текст не в кодировке UTF-8");
  // The record is the values of this registration alone: keys an older record held (of an older
  // launcher, or put there by hand) do not survive it.
  auto same_name = [&](const auto& value) { return value.first == name; };
  if (auto it = std::ranges::find_if(values_, same_name); it != values_.end()) {
    it->second = std::string(text);
  } else {
    values_.emplace_back(std::string(name), std::string(text));
  }
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const auto& [key, value] : values_) record[key] = value;
  if (auto written = replace_file(location_, record.dump(2) + "\n", 0600); !written) return failed(written.error());
  return {};
}

Result<fs::path> shortcut_path(ShortcutPlace place) {
  if (place == ShortcutPlace::Programs) {
    auto home = data_home();
    if (!home) return fail(fmt::format("Не удалось найти системную папку: {}", home.error()));
    return *home / "applications" / kShortcutName;
  }
  const auto home = environment_variable("HOME");
  if (!home || !home->starts_with('/')) {
    return fail("Не удалось найти системную папку: не задана домашняя папка (HOME)");
  }
  return desktop_folder(fs::path(*home)) / kShortcutName;
}

Result<void> write_shortcut(const fs::path& link, const ShortcutSpec& spec) {
  auto exec = exec_line(spec.target, "");
  if (!exec) return fail(std::move(exec.error()));
  auto working = entry_value(spec.working_folder.native());
  if (!working) return fail(std::move(working.error()));
  std::string entry = "[Desktop Entry]\n"
                      "Version=1.4\n"
                      "Type=Application\n"
                      "Name=Quillbrook Launcher\n"
                      "Comment=Запуск Quillbrook Launcher\n"
                      "Exec=" + *exec + "\n"
                      "Path=" + *working + "\n"
                      "Terminal=false\n"
                      "Categories=Game;\n";
  if (!spec.uninstaller.empty()) {
    auto uninstall = exec_line(spec.uninstaller, "--uninstall");
    if (!uninstall) return fail(std::move(uninstall.error()));
    entry += "Actions=Uninstall;\n"
             "\n"
             "[Desktop Action Uninstall]\n"
             "Name=Удалить Quillbrook Launcher\n"
             "Exec=" + *uninstall + "\n";
  }
  if (auto made = create_folders(link.parent_path(), 0755); !made) return made;
  return replace_file(link, entry, 0755);
}

void remove_registration() {
  if (auto location = uninstall_entry_location()) {
    if (!is_link(location->parent_path())) {
      ::unlink(location->c_str());
      ::rmdir(location->parent_path().c_str());
    }
  }
  for (const auto place : {ShortcutPlace::Desktop, ShortcutPlace::Programs}) {
    if (auto path = shortcut_path(place)) ::unlink(path->c_str());
  }
}

}  // namespace qb::platform

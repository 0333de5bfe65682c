/*
 * Finds the newest run log under the data root and turns the end of a log file into text for the
 * console or the clipboard. Both readers go through read_end, which loads at most a given number
 * of trailing bytes, so memory use follows the limit and not the log's length. The console path
 * then keeps the last lines through tail_lines; the clipboard path keeps the text whole and puts a
 * notice first when it was cut.
 */
#include "shell/game_log.hpp"

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "storage/data_root.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace qb::shell {
namespace fs = std::filesystem;

std::optional<RunLog> run_log_entry(const fs::path& entry) {
  const fs::path log = entry / "game-client.log";
  std::error_code ec;
  if (!fs::is_regular_file(log, ec)) return std::nullopt;
  const auto modified = fs::last_write_time(log, ec);
  if (ec) return std::nullopt;
  return RunLog{log, modified};
}

std::optional<RunLog> find_latest_run_log(const fs::path& data_root) {
  std::error_code ec;
  fs::directory_iterator it(data_root / kRunsFolder, ec);
  if (ec) return std::nullopt;
  std::optional<RunLog> best;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto log = run_log_entry(it->path());
    if (log && (!best || log->modified >= best->modified)) best = std::move(log);
  }
  return best;
}

std::optional<fs::path> find_latest_run_log() {
  auto log = find_latest_run_log(storage::resolve_data_root());
  if (!log) return std::nullopt;
  return log->path;
}

std::string tail_lines(std::string_view bytes, std::size_t max_lines) {
  const std::string text = utf8_lossy(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The '\r' goes only when a '\n' follows it. A closing '\n' adds no empty line: "a\r\nb\n"
    // gives a and b.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace {

// The last `limit` bytes of the file and the file's size.
std::optional<std::pair<std::string, std::uint64_t>> read_end(const fs::path& path, std::uint64_t limit,
                                                              std::string* error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    if (error) *error = last_os_error_text();
    return std::nullopt;
  }
  const auto end = in.tellg();
  if (end < 0) return std::nullopt;
  const std::uint64_t size = std::uint64_t(end);
  // A 40000-byte file with a limit of 32768 is read from byte 7232, which may lie inside a line.
  const std::uint64_t start = size > limit ? size - limit : 0;
  in.seekg(std::streamoff(start));
  std::string bytes(size - start, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  if (!in && !in.eof()) {
    if (error) *error = last_os_error_text();
    return std::nullopt;
  }
  // The file may have shrunk since its size was taken, so a short read at its end is accepted.
  bytes.resize(std::size_t(in.gcount()));
  return std::pair{std::move(bytes), size};
}

}  // namespace

std::optional<std::string> read_log_tail(const fs::path& path) {
  auto end = read_end(path, kLogTailBytes, nullptr);
  if (!end) return std::nullopt;
  return tail_lines(end->first, kLogTailLines);
}

std::optional<LogStats> read_log_stats(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return LogStats{size, modified};
}

LogCopy read_log_for_clipboard(const fs::path& path, std::uint64_t cap) {
  std::string error;
  auto end = read_end(path, cap, &error);
  if (!end) return {false, error.empty() ? std::string("не удалось прочитать файл") : error};
  std::string text = utf8_lossy(end->first);
  // The file's size, not the length read, tells whether the start was left out. The default cap of
  // 8388608 bytes shows as 8 after the shift.
  if (end->second > cap) {
    return {true, fmt::format("Журнал длиннее {} МиБ, скопированы только его последние {} МиБ.\n{}", cap >> 20, cap >> 20,
                              text),
            true};
  }
  return {true, std::move(text)};
}

}  // namespace qb::shell

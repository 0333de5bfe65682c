#include "diagnostics/report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "qb/build_config.hpp"
#include "storage/link_refusal.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::diagnostics {

namespace {

bool contains_any(std::string_view lower, auto const& words) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

// The last kSectionTailBytes of a file and whether it was cut; none when it can't be read.
std::optional<std::pair<std::string, bool>> read_tail(const fs::path& file) {
  auto tail = platform::read_file_tail(file, kSectionTailBytes);
  if (!tail) return std::nullopt;
  return std::pair{std::move(tail->bytes), tail->cut};
}

std::uint64_t mib(std::uint64_t bytes) { return std::min<std::uint64_t>(bytes / 1048576, 4294967295ull); }

void append_device_rows(std::string& out) {
  const auto os = platform::os_description();
  out += fmt::format("ОС: {}\n", os.family);
  out += fmt::format("Архитектура: {}\n", os.architecture);
  if (auto cpu = platform::processor_identifier(); cpu && is_valid_utf8(*cpu)) {
    out += fmt::format("Процессор: {}\n", clean_device_text(*cpu));
  }
  if (auto count = platform::logical_processor_count(); count && is_valid_utf8(*count)) {
    out += fmt::format("Логических процессоров: {}\n", clean_device_text(*count));
  }
  if (auto mem = platform::memory_status()) {
    const auto total = mib(mem->total_bytes);
    out += fmt::format("Физическая память: {} МиБ ({:.1f} ГиБ), доступно сейчас: {} МиБ\n", total,
                       static_cast<double>(total) / 1024.0, mib(mem->available_bytes));
  }
  out += fmt::format("Версия лаунчера: {}\n", build::launcher_version);
  out += fmt::format("Ревизия выпуска: {}\n", build::launcher_release);
  if (auto v = platform::os_version()) {
    out += fmt::format("{}: {}.{}.{}\n", os.build_label, v->major, v->minor, v->build);
  }
}

}  // namespace

std::string clean_device_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t chars = 0;
  while (pos < text.size() && chars < kDeviceTextMaxChars) {
    auto cp = next_code_point(text, pos);
    if (!cp) break;
    if (*cp < 32 || (*cp >= 127 && *cp <= 159)) continue;
    append_utf8(out, *cp);
    ++chars;
  }
  return out;
}

void append_report_log_section(std::string& report, std::string_view title, const fs::path& file,
                               const storage::IdentityValues& identity, bool significant_only) {
  auto plain = storage::ensure_not_link(file);
  if (!plain || !*plain) return;
  auto tail = read_tail(file);
  if (!tail) return;
  const std::string text = utf8_lossy(tail->first);

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto lf = text.find('\n', start);
    const bool last = lf == std::string::npos;
    std::string_view line(text.data() + start, (last ? text.size() : lf) - start);
    if (last && line.empty()) break;  // the line feed that ends the file starts no line
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = lf + 1;
  }
  // A cut tail begins inside a line: that fragment is of no use.
  if (tail->second && !lines.empty()) lines.erase(lines.begin());
  if (lines.size() > kSectionMaxLines) lines.erase(lines.begin(), lines.end() - kSectionMaxLines);

  std::string kept;
  bool any = false;
  for (auto line : lines) {
    const std::string lower = ascii_lower(line);
    if (contains_any(lower, storage::kSensitiveKeyWords)) continue;
    if (significant_only && !contains_any(lower, kSignificantLogWords)) continue;
    if (any) kept += '\n';
    kept += storage::redact_identity_text(line, identity);
    any = true;
  }
  if (!any) return;
  report += title;
  report += kept;
  report += '\n';
}

std::vector<std::pair<fs::file_time_type, fs::path>> list_plain_subfolders(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code entry_ec;
    if (!entry.is_directory(entry_ec) || entry_ec) continue;
    auto plain = storage::ensure_not_link(entry.path());
    if (!plain || !*plain) continue;
    const auto time = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    out.emplace_back(time, entry.path());
  }
  return out;
}

std::optional<fs::path> newest_plain_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (!storage::is_plain_file(path)) continue;
    std::error_code time_ec;
    const auto time = fs::last_write_time(path, time_ec);
    if (time_ec) {
      // An undated file is older than any dated one; among undated ones the later listed wins.
      if (!best_time) best = path;
      continue;
    }
    if (!best_time || time >= *best_time) {
      best = path;
      best_time = time;
    }
  }
  return best;
}

Result<fs::path> build_diagnostics_report(const fs::path& data_root) {
  const fs::path channel = data_root / "runtime/client";
  const storage::IdentityValues identity = storage::read_identity_values(data_root);

  std::string report;
  report += "Quillbrook — локальный диагностический отчёт\n";
  report += "Версия схемы: 2. Отчёт собран на этом устройстве по запросу пользователя.\n";
  report += "Перед передачей проверьте текст ниже: он может содержать имена модов и технические сообщения.\n\n";
  report += "[Устройство]\n";
  append_device_rows(report);
  report += "Игра: Minecraft Java 26.3 / Quillbrook\n";
  report += "Имя пользователя, адрес сервера, токены, список процессов и серийные номера не собираются.\n\n";

  append_report_log_section(report, "[Последняя проверка лаунчера]\n", channel / "reports/launcher-integrity.json",
                            identity, false);
  append_report_log_section(report, "[Последняя проверка клиента]\n", channel / "reports/client-integrity.json",
                            identity, false);
  if (const auto prepare = channel / "logs/prepare.log"; storage::is_plain_file(prepare)) {
    append_report_log_section(report, "[Подготовка клиента]\n", prepare, identity, false);
  }

  auto runs = list_plain_subfolders(channel / "logs/runs");
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (runs.size() > kMaxRunFolders) runs.resize(kMaxRunFolders);

  report += "[Последние игровые запуски]\n";
  if (runs.empty()) report += "Записей пока нет.\n";
  if (const auto events = channel / "reports/launcher-events.log"; storage::is_plain_file(events)) {
    append_report_log_section(report, "[Ошибки лаунчера]\n", events, identity, false);
  }

  for (const auto& [time, run] : runs) {
    for (std::string_view name : {"game-exit.json", "launcher.log", "prepare.log"}) {
      const auto file = run / name;
      if (storage::is_plain_file(file)) {
        append_report_log_section(report, fmt::format("\n--- {} ---\n", name), file, identity, false);
      }
    }
    if (const auto game_log = run / "game-client.log"; storage::is_plain_file(game_log)) {
      append_report_log_section(report, "\n--- Значимые строки игрового журнала ---\n", game_log, identity, true);
    }
    if (auto crash = newest_plain_file(run / "tessark-home/crash-reports")) {
      append_report_log_section(report, "\n--- Последний crash report ---\n", *crash, identity, false);
    }
    if (report.size() >= kReportMaxBytes) break;
  }
  if (report.size() > kReportMaxBytes) report.resize(utf8_floor_boundary(report, kReportMaxBytes));

  const fs::path folder = channel / "reports/diagnostics" / fmt::format("report-{}", unix_time_nanos());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Не удалось создать папку отчётов: " + io_error_text(ec));

  const fs::path file = folder / kReportFileName;
  // A new file in the new folder, through the platform's file services (Unicode paths on Windows).
  if (auto written = platform::write_file(file, report, platform::WriteMode::CreateNewAndSync); !written) {
    return fail("Не удалось записать отчёт: " + written.error());
  }
  return file;
}

}  // namespace qb::diagnostics

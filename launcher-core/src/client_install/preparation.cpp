/*
 * Brings the Minecraft resources of a channel folder up to date, either by settling a folder that
 * is already valid or by running the release's preparation program. In the second case a swap
 * guard first moves the old prepared folder aside, then the program runs as a child whose output
 * goes into a log, and its result is verified and committed. Errors travel up as texts for the
 * player, and leaving before the commit lets the guard restore the old folder. On that path,
 * sharing with other channels and removing the preparation inputs come last, because both need a
 * finished folder.
 */
#include "client_install/preparation.hpp"

#include <optional>
#include <system_error>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "client_install/integrity.hpp"
#include "client_install/prepared_sharing/sharing.hpp"
#include "client_install/recipe.hpp"
#include "client_install/scan.hpp"
#include "platform/async_process.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "storage/player_data.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::client_install {

namespace asio = boost::asio;

namespace {

// U+FEFF in UTF-8, three bytes. It does not show in a log, but in front of a line it would make
// the prefix tests of is_progress_line fail.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Counted in code points, not bytes: 180 Cyrillic letters take 360 bytes.
constexpr std::size_t kReasonLength = 180;

// The space is part of each prefix, so "Загрузка 3/10" counts as progress while "Загрузка" alone
// does not.
bool is_progress_line(std::string_view line) {
  return line.starts_with("Загрузка ") || line.starts_with("Подготовка ресурсов ");
}

// The program's run: a failure ends it with a text; the child is killed and reaped before the caller
// drops the swap guard.
asio::awaitable<Result<void>> run_preparation_program(const fs::path& channel_folder, const core::EventSink& sink,
                                                      const fs::path& log_path) {
  // The log: its folder, the file (an old one truncated) and the handle the child writes into.
  {
    std::error_code ec;
    fs::create_directories(log_path.parent_path(), ec);
    if (ec) co_return fail(error_with_context("Журнал подготовки Minecraft", io_error_text(ec)));
  }
  auto log = platform::OutputFile::open(log_path, platform::OutputFile::Mode::Truncate);
  if (!log) co_return fail(error_with_context("Журнал подготовки Minecraft", log.error()));
  // Two handles on one file: the duplicate goes to the child for its standard error, this one
  // stays here for the lines copied from standard output.
  auto child_log = log->duplicate();
  if (!child_log) co_return fail(error_with_context("Журнал подготовки Minecraft", child_log.error()));

  platform::ProcessSpec spec;
  spec.program = channel_folder / platform::path_from_utf8(kPrepareProgramPath);
  // The program runs inside the channel folder: a relative path would name another folder from there.
  fs::path folder_argument = channel_folder;
  if (std::error_code ec; folder_argument.is_relative()) {
    // If the absolute form cannot be worked out, the argument stays relative and the program is
    // started all the same.
    if (auto absolute = fs::absolute(channel_folder, ec); !ec) folder_argument = std::move(absolute);
  }
  spec.arguments = {platform::path_argument(folder_argument)};
  spec.working_folder = channel_folder;
  // Standard output needs a pipe because the loop below looks at each line; standard error is not
  // inspected and goes straight into the file.
  spec.stdin_mode = platform::StdioMode::Null;
  spec.stdout_mode = platform::StdioMode::Pipe;
  spec.stderr_mode = platform::StdioMode::File;
  spec.stderr_file = std::make_shared<platform::OutputFile>(std::move(*child_log));
  auto started = platform::spawn_process(spec);
  spec.stderr_file.reset();  // the child holds its own copy now
  if (!started) co_return fail(error_with_context("Запуск подготовки Minecraft", started.error()));
  if (!started->has_stdout_pipe()) co_return fail(prepare_log_unavailable_error());

  // Dropping `child` on any way out of here kills the program and reaps it.
  platform::AsyncChildProcess child(co_await asio::this_coro::executor, std::move(*started));
  for (;;) {
    // Two layers: the outer one reports a failed read, an empty inner one is the end of the
    // output.
    auto line = co_await child.read_stdout_line();
    if (!line) co_return fail(error_with_context("Журнал подготовки Minecraft", line.error()));
    if (!*line) break;
    std::string text = std::move(**line);
    // The text may go to the sink and is read again by prepare_failure_reason, which gives up on a
    // log that is not UTF-8, so a broken line ends the run here.
    if (!is_valid_utf8(text)) {
      co_return fail(error_with_context("Журнал подготовки Minecraft",
                                        "stream did not contain valid UTF-8"));
    }
    std::string_view shown = text;
    while (shown.starts_with(kByteOrderMark)) shown.remove_prefix(kByteOrderMark.size());
    // The line is logged without its marks and closed with a line feed, which is where
    // prepare_failure_reason cuts.
    std::string logged(shown);
    logged.push_back('\n');
    if (auto w = log->write_all(logged); !w) co_return fail(error_with_context("Запись журнала Minecraft", w.error()));
    if (is_progress_line(shown)) sink(core::ev::MaintenanceProgress{std::string(shown)});
  }
  // The end of the output does not tell how the program fared; only the exit status does.
  auto status = co_await child.wait();
  if (!status) co_return fail(error_with_context("Подготовка Minecraft", status.error()));
  (void)log->close();
  if (!status->success()) {
    co_return fail(fmt::format("Не удалось подготовить Minecraft: {}. Подробности: logs/prepare.log",
                               prepare_failure_reason(log_path)));
  }
  co_return Result<void>{};
}

}  // namespace

std::string prepare_log_unavailable_error() { return "Журнал подготовки Minecraft недоступен"; }

// The search is case-sensitive. prepare_failure_reason uses it to replace a technical message with
// a plain one.
bool mentions_max_json_length(std::string_view text) { return text.find("maxJsonLength") != std::string_view::npos; }

// Gives a text in every case: a log that is unreadable, empty or not UTF-8 yields the general
// "неизвестная ошибка".
std::string prepare_failure_reason(const fs::path& log_path) {
  auto bytes = read_file(log_path);
  if (!bytes || !is_valid_utf8(*bytes)) return "неизвестная ошибка";
  std::string_view text = *bytes;
  if (text.empty()) return "неизвестная ошибка";
  const bool line_feed_ends = text.back() == '\n';
  if (line_feed_ends) text.remove_suffix(1);
  // With no line feed left, the whole text is the last line. For example "one\ntwo\r\n" has lost
  // its final line feed by now, is cut after "one", and gives "two" once the carriage return is
  // gone.
  const auto lf = text.rfind('\n');
  std::string_view last = lf == std::string_view::npos ? text : text.substr(lf + 1);
  // Only a carriage return before a line feed belongs to the line end; one at the very end of an
  // unfinished line is part of the text (and becomes a blank below).
  if (line_feed_ends && !last.empty() && last.back() == '\r') last.remove_suffix(1);
  if (mentions_max_json_length(last)) return "слишком большой JSON-файл ресурсов Minecraft";
  std::string reason;
  std::size_t chars = 0;
  std::size_t pos = 0;
  bool longer = false;
  while (pos < last.size()) {
    // Tested only while input remains, so a line of exactly 180 characters is kept whole, and one
    // of 181 becomes 180 characters and an ellipsis.
    if (chars == kReasonLength) {
      longer = true;
      break;
    }
    const std::size_t begin = pos;
    const auto cp = next_code_point(last, pos);
    if (cp && (*cp == U'\r' || *cp == U'\n')) {
      reason.push_back(' ');
    } else {
      reason.append(last.substr(begin, pos - begin));
    }
    ++chars;
  }
  if (longer) reason += "…";
  return reason;
}

// Sharing comes before the recipe is written: if the launcher stops in between, the recipe file
// still holds its old text.
Result<void> finish_valid_prepared_resources(const fs::path& channel_folder, std::string_view recipe,
                                             bool recipe_stale) {
  if (recipe_stale) share_prepared_with_other_channels(channel_folder);
  if (auto r = finish_prepared_recipe(channel_folder, recipe); !r) return fail(r.error());
  if (storage::has_player_data_marker(channel_folder)) remove_prepare_leftovers(channel_folder);
  return {};
}

// The folder is held by reference across suspensions and must outlive the awaitable; the recipe
// and the sink are the coroutine's own copies.
asio::awaitable<Result<void>> prepare_minecraft_resources(const fs::path& channel_folder, std::string recipe,
                                                          core::EventSink sink) {
  sink(core::ev::MaintenanceProgress{"Проверка ресурсов Minecraft 26.3"});
  auto guard = begin_prepared_swap(channel_folder);
  if (!guard) co_return fail(guard.error());
  // From here on every failure drops the guard uncommitted, which rolls the swap back.
  const fs::path log_path = channel_folder / platform::path_from_utf8(kPrepareLogPath);
  auto ran = co_await run_preparation_program(channel_folder, sink, log_path);
  if (!ran) co_return fail(ran.error());
  // A successful exit status is not enough: the folder is checked while the guard can still bring
  // the old one back.
  if (!verify_prepared_resources(channel_folder, true)) {
    co_return fail("Проверка игровых ресурсов после подготовки не прошла; повторите «Проверить клиент».");
  }
  if (auto c = commit_prepared_swap(std::move(*guard), recipe); !c) co_return fail(c.error());
  // The new folder is committed by now, and neither of these steps can turn the result into a
  // failure.
  share_prepared_with_other_channels(channel_folder);
  remove_prepare_leftovers(channel_folder);
  co_return Result<void>{};
}

}  // namespace qb::client_install

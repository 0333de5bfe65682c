// The console's log tail, the newest run log and the capped copy.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <thread>

#include "interface/model.hpp"
#include "interface/shell_calls.hpp"
#include "shell/event_loop.hpp"
#include "shell/game_log.hpp"
#include "shell/shell.hpp"
#include "support/desktop_drive.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {
namespace fs = std::filesystem;

TEST(GameLog, TailLines) {
  struct Case {
    std::string bytes;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"ten bytes!", 120, "ten bytes!"},
      {"a\nb\n", 120, "a\nb"},            // a final line feed starts no empty line
      {"a\r\nb\r\n", 120, "a\nb"},        // CR before LF removed
      {"1\n2\n3\n4", 2, "3\n4"},
      {"", 120, ""},
      {"\x80ok", 120, "\xEF\xBF\xBDok"},  // a character cut at the start becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(tail_lines(c.bytes, c.max), c.expected) << c.bytes;
}

TEST(GameLog, TailOfALargeLogAndTheCappedCopy) {
  test::TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 1048576; ++i) big += "line " + std::to_string(i) + " of the game log, padded to be long\n";
  test::write_text(dir / "game-client.log", big);
  const auto tail = read_log_tail(dir / "game-client.log");
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::count(tail->begin(), tail->end(), '\n'), 119);
  EXPECT_TRUE(big.ends_with(*tail + "\n"));
  EXPECT_FALSE(read_log_tail(dir / "missing.log"));

  const auto whole = read_log_for_clipboard(dir / "game-client.log", 2u << 20);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.text, big);
  const auto capped = read_log_for_clipboard(dir / "game-client.log", 1u << 19);
  ASSERT_TRUE(capped.ok);
  const auto first_end = capped.text.find('\n');
  EXPECT_NE(capped.text.substr(0, first_end).find("последние"), std::string::npos) << capped.text.substr(0, first_end);
  EXPECT_EQ(capped.text.size() - first_end - 1, std::size_t(1) << 19);
  EXPECT_TRUE(big.ends_with(capped.text.substr(first_end + 1)));
  EXPECT_FALSE(read_log_for_clipboard(dir / "missing.log").ok);
}

// The copy runs on its own thread and its result, or the read's error, arrives as one event in the
// loop's queue; once the loop has ended, a late result is dropped.
TEST(GameLog, CopyWorkerPostsItsResultThroughTheLoop) {
  test::TempDir dir;
  test::write_text(dir / "game-client.log", "первая\nвторая\xff\n");
  EventLoop loop;
  AppState s;
  s.event_proxy = loop.proxy();
  copy_game_log(s);  // no log known: nothing starts
  EXPECT_TRUE(s.console_message.empty());

  const auto copied = [&](const fs::path& log) {
    s.game_log = log;
    copy_game_log(s);
    EXPECT_EQ(s.console_message, "Копирую журнал…");
    std::deque<AppEvent> events;
    EXPECT_TRUE(test::wait_until([&] {
      for (auto& e : loop.proxy()->take()) events.push_back(std::move(e));
      return !events.empty();
    }));
    EXPECT_EQ(events.size(), 1u);
    auto* result = events.empty() ? nullptr : std::get_if<GameLogCopied>(&events.front());
    return result ? std::optional<Result<std::string>>(result->text) : std::nullopt;
  };
  const auto good = copied(dir / "game-client.log");
  ASSERT_TRUE(good && *good);
  EXPECT_EQ(**good, "первая\nвторая\xEF\xBF\xBD\n");
  const auto bad = copied(dir / "missing.log");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);

  loop.proxy()->close();
  read_game_log_for_clipboard(dir / "game-client.log", loop.proxy());
  EXPECT_TRUE(loop.proxy()->take().empty());
}

// The console's poll reads the file only when its size or time changed, and follows the end only
// while the view is at (or within 12 px of) the bottom.
TEST(GameLog, PollReadsOnlyAChangedLogAndPinsTheBottom) {
  test::TempDir dir;
  const fs::path log = dir / "game-client.log";
  test::write_text(log, "one\n");
  AppState s;
  s.game_log = log;
  EXPECT_FALSE(ui::poll_game_log(s));  // the console is not shown
  s.screen = ui::Screen::Console;
  ASSERT_TRUE(ui::poll_game_log(s));
  EXPECT_EQ(s.log_text, "one");
  EXPECT_FALSE(ui::poll_game_log(s));

  // Same size and time: not read again, so the new bytes are not seen.
  const auto time = fs::last_write_time(log);
  test::write_text(log, "two\n");
  fs::last_write_time(log, time);
  EXPECT_FALSE(ui::poll_game_log(s));
  EXPECT_EQ(s.log_text, "one");
  // Same size, new time: read.
  fs::last_write_time(log, time + std::chrono::seconds(2));
  EXPECT_TRUE(ui::poll_game_log(s));
  EXPECT_EQ(s.log_text, "two");

  struct Case {
    double offset;
    bool follows;
  } cases[] = {{87.0, false}, {88.0, true}, {100.0, true}};
  int line = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    s.max_scroll = 100.0;
    s.scroll_offset = c.offset;
    std::ofstream(log, std::ios::app) << "line " << line++ << "\n";
    EXPECT_TRUE(ui::poll_game_log(s));
    EXPECT_EQ(s.scroll_offset, c.follows ? std::numeric_limits<double>::max() : c.offset);
  }
  // A log that cannot be read keeps the shown text.
  fs::remove(log);
  EXPECT_FALSE(ui::poll_game_log(s));
  EXPECT_TRUE(s.log_text.ends_with("line 5"));
}

TEST(GameLog, NewestRunLogWins) {
  test::TempDir root;
  EXPECT_FALSE(find_latest_run_log(root.path()));
  const fs::path runs = root / std::string(kRunsFolder);
  test::write_text(runs / "run-1" / "game-client.log", "old");
  test::write_text(runs / "run-2" / "game-client.log", "new");
  fs::create_directories(runs / "run-3");  // no log: skipped
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(runs / "run-1" / "game-client.log", now - std::chrono::hours(1));
  fs::last_write_time(runs / "run-2" / "game-client.log", now);
  const auto latest = find_latest_run_log(root.path());
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->path, runs / "run-2" / "game-client.log");
}

}  // namespace
}  // namespace qb::shell

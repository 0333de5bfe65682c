// The console's log tail, the newest run log and the capped copy.
#include <gtest/gtest.h>

#include <thread>

#include "shell/game_log.hpp"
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

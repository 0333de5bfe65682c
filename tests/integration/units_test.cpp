// The launch's pure rules: options files, overlay lines, greetings' token check, exit messages and
// durations, playtime, crash reports, start markers, channel addresses and lock-file addresses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "integration/bridge.hpp"
#include "integration/exit_watcher.hpp"
#include "integration/game_options.hpp"
#include "integration/launch.hpp"
#include "net/loopback.hpp"
#include "integration/start_monitor.hpp"
#include "support/temp_dir.hpp"

namespace qb::integration {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// ---- Default game options --------------------------------------------------------------------------

struct OptionsCase {
  const char* name;
  std::optional<std::string> options;   // none: no options.txt
  // Puts a tessark-graphics.txt holding "mine\n" in place before the call; those bytes must
  // survive it.
  bool graphics_present;
  std::string expected_options;
  // True just for the case where neither file exists beforehand; one of the two being there
  // already rules out a first start.
  bool expect_graphics_written;
};

class GameOptions : public ::testing::TestWithParam<OptionsCase> {};

// A file with exactly one warning line, spelled as wanted, keeps its bytes. Otherwise the warning
// lines are taken out and a single right one is put at the end, with the other lines in their old
// order.
TEST_P(GameOptions, RewritesOnlyTheWarningLine) {
  const auto& c = GetParam();
  TempDir dir;
  const fs::path game = dir / "profile/game";
  fs::create_directories(game);
  // No value means the file is absent, which is a different input from an empty options.txt:
  // absence is half of what marks a first start.
  if (c.options) write_text(game / "options.txt", *c.options);
  if (c.graphics_present) write_text(game / "tessark-graphics.txt", "mine\n");
  ASSERT_TRUE(write_game_options_defaults(game));
  EXPECT_EQ(read_text(game / "options.txt"), c.expected_options);
  // Where no graphics file existed and none is to be written, the comparison relies on read_text
  // giving an empty string for a missing file.
  EXPECT_EQ(read_text(game / "tessark-graphics.txt"),
            c.expect_graphics_written ? std::string(kGraphicsDefaults) : std::string(c.graphics_present ? "mine\n" : ""));
  // No temporary file stays behind.
  EXPECT_EQ(test::names_in(game).size(), c.expect_graphics_written || c.graphics_present ? 2u : 1u);
}

// The added line takes the file's own ending: "a:1\r\nb:2" first gets the CRLF its last line
// lacks, then the warning line with CRLF, while a file without a CRLF gets LF. The lambda turns
// each case's name into a test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameOptions,
    ::testing::Values(
        OptionsCase{"FirstStart", std::nullopt, false,
                    "skipMultiplayerWarning:true\nlang:ru_ru\nguiScale:3\nsoundCategory_master:0.5\n", true},
        OptionsCase{"OnlyGraphicsPresent", std::nullopt, true, "skipMultiplayerWarning:true\n", false},
        OptionsCase{"OptionsWithoutGraphicsIsNoFirstStart", "fov:70\n", false, "fov:70\nskipMultiplayerWarning:true\n",
                    false},
        OptionsCase{"CrlfKeptAndFalseLineMovesLast", "a:1\r\nskipMultiplayerWarning:false\r\nb:2\r\n", true,
                    "a:1\r\nb:2\r\nskipMultiplayerWarning:true\r\n", false},
        OptionsCase{"LastLineWithoutEnding", "a:1\r\nb:2", true, "a:1\r\nb:2\r\nskipMultiplayerWarning:true\r\n", false},
        OptionsCase{"RightLineLeftByteForByte", "z:9\r\nskipMultiplayerWarning:true\nq", true,
                    "z:9\r\nskipMultiplayerWarning:true\nq", false},
        OptionsCase{"TwiceRewrittenOnce", "skipMultiplayerWarning:true\nx:1\nskipMultiplayerWarning:true\n", true,
                    "x:1\nskipMultiplayerWarning:true\n", false},
        OptionsCase{"ByteOrderMarkRewritten", "\xEF\xBB\xBFskipMultiplayerWarning:true\nx:1\n", true,
                    "x:1\nskipMultiplayerWarning:true\n", false},
        OptionsCase{"TrailingSpaceRewritten", "skipMultiplayerWarning:true \n", true, "skipMultiplayerWarning:true\n",
                    false},
        // A CR with no LF after it is no line ending: the line is not exactly the wanted one.
        OptionsCase{"WantedLineEndingInACrAloneRewritten", "skipMultiplayerWarning:true\r", true,
                    "skipMultiplayerWarning:true\n", false},
        OptionsCase{"CrlfFileWhoseLastLineEndsInACr", "a:1\r\nskipMultiplayerWarning:true\r", true,
                    "a:1\r\nskipMultiplayerWarning:true\r\n", false},
        OptionsCase{"LeadingSpacesAreNoWarningLine", "  skipMultiplayerWarning:true\n", true,
                    "  skipMultiplayerWarning:true\nskipMultiplayerWarning:true\n", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The byte 0xFF cannot occur in UTF-8, so the text is refused as a whole. map_game_options_error
// puts the Russian lead-in before the cause, and the test pins both parts.
TEST(GameOptionsErrors, TextThatIsNotUtf8FailsWithTheMappedText) {
  TempDir dir;
  write_text(dir / "options.txt", "lang:\xff\n");
  auto r = map_game_options_error(write_game_options_defaults(dir.path()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось сохранить параметры сетевой игры: stream did not contain valid UTF-8");
  // The refusal has to come before anything is written: the file still holds the bytes it had.
  EXPECT_EQ(read_text(dir / "options.txt"), "lang:\xff\n");
}

// The two functions split the text between them: of three lines, the first and last are collected
// without their line endings, and "keep\n" is kept with its own. A byte order mark does not hide a
// warning line, but it stays in the collected text, so that line differs from the wanted one.
TEST(GameOptionsLines, WarningLinesAndKeptPieces) {
  const std::string text = "\xEF\xBB\xBFskipMultiplayerWarning:x\r\nkeep\nskipMultiplayerWarning:true";
  EXPECT_EQ(collect_options_warning_lines(text),
            (std::vector<std::string>{"\xEF\xBB\xBFskipMultiplayerWarning:x", "skipMultiplayerWarning:true"}));
  EXPECT_EQ(keep_options_lines(text), "keep\n");
  // A CR at the very end with no LF after it belongs to the line, so the collected text is one
  // character longer than the wanted line and cannot equal it.
  EXPECT_EQ(collect_options_warning_lines("keep\nskipMultiplayerWarning:true\r"),
            std::vector<std::string>{"skipMultiplayerWarning:true\r"});
}

// ---- Overlay bridge rules ----------------------------------------------------------------------------

TEST(OverlayLines, LabelsAndDecoding) {
  struct Case {
    std::string line;
    std::optional<std::string> message;  // "label: text"
  };
  // The line is cut at its first two tabs: "OVERLAY\ta\tb\tc" gives "a" and "b\tc", joined by a
  // dash, and a missing second field leaves the dash with nothing after it. Decoding is of percent
  // escapes alone, so "%2B+" becomes "++" and a plus is not a blank. An unknown or lower-case
  // kind, a line with no tab and a broken escape are refused.
  const Case cases[] = {
      {"NOTICE\tdwa%20slova", "Сообщение: dwa slova — "},
      {"OVERLAY\ta\tb\tc", "Оверлей: a — b\tc"},
      {"STATE\t%D0%BC%D0%B8%D1%80\t%2B+", "Состояние: мир — ++"},
      {"EVENT\t\t", "Событие:  — "},
      {"notice\tx", std::nullopt},
      {"NOTICE", std::nullopt},
      {"NOTICE\t%zz", std::nullopt},
      {"NOTICE\t%4", std::nullopt},
      {"NOTICE\t%ff", std::nullopt},  // not UTF-8 once decoded
  };
  for (const auto& c : cases) {
    auto parsed = parse_overlay_line(c.line);
    if (!c.message) {
      EXPECT_FALSE(parsed) << c.line;
      continue;
    }
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->first + ": " + parsed->second, *c.message);
  }
}

TEST(BridgeToken, SixtyFourLowerHexDigitsAndFreshEachTime) {
  auto a = new_bridge_token();
  auto b = new_bridge_token();
  // Both results are dereferenced below, so a failure to make a token must stop the test here.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  // npos says that no character outside the set was found; upper-case digits would fail this too.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// The function answers whether the values differ, so false means a match. An absent value differs
// from "abc", as do a shorter prefix, a longer text and another letter case; two empty texts
// match.
TEST(BridgeToken, DifferenceCheck) {
  EXPECT_FALSE(bytes_differ_constant_time(std::string_view("abc"), "abc"));
  EXPECT_TRUE(bytes_differ_constant_time(std::nullopt, "abc"));
  EXPECT_TRUE(bytes_differ_constant_time(std::string_view("ab"), "abc"));
  EXPECT_TRUE(bytes_differ_constant_time(std::string_view("abcd"), "abc"));
  EXPECT_TRUE(bytes_differ_constant_time(std::string_view("ABC"), "abc"));
  EXPECT_TRUE(bytes_differ_constant_time(std::string_view(""), "abc"));
  EXPECT_FALSE(bytes_differ_constant_time(std::string_view(""), ""));
}

// The reply is rebuilt rather than passed on: the keys come out in one fixed order whatever order
// they came in, "x" is dropped, and a missing key becomes null. Valid JSON that is not an object,
// such as [1], yields three nulls; no body yields a bare null, and broken JSON is an error.
TEST(BridgeSessionAnswer, ThreeKeysFromTheBodyOrNull) {
  EXPECT_EQ(session_answer(std::string(R"({"uuid":"u1","name":"Calm_Owl","access_token":"t","x":1})")),
            R"({"access_token":"t","name":"Calm_Owl","uuid":"u1"})");
  EXPECT_EQ(session_answer(std::string(R"({"name":"Calm_Owl","access_token":"t"})")),
            R"({"access_token":"t","name":"Calm_Owl","uuid":null})");
  EXPECT_EQ(session_answer(std::string("[1]")), R"({"access_token":null,"name":null,"uuid":null})");
  EXPECT_EQ(session_answer(std::nullopt), "null");
  EXPECT_FALSE(session_answer(std::string("{broken")));
}

// ---- Exit messages, durations, playtime, crash reports ---------------------------------------------

TEST(ExitMessages, ByCode) {
  // This path shows up in just one message below, the one for a failed observation of the process.
  const fs::path log = "/runs/1/game-client.log";
  auto code = [&](std::int64_t c) { return game_exit_message(platform::ExitStatus{c, 0}, log); };
  EXPECT_EQ(code(0), "Игра завершила работу штатно (код 0)");
  EXPECT_EQ(code(1), "Игра завершилась с ошибкой (код 1)");
  EXPECT_EQ(code(101), "Игра завершилась с ошибкой (код 101)");
  EXPECT_EQ(code(2), "Игра отклонила параметры запуска (код 2)");
  EXPECT_EQ(code(3), "Игра завершилась с кодом 3; причина завершения неизвестна");
  // The code is shown as a signed 32-bit number: 0xC0000005 is 3221225477, and less 4294967296
  // that is -1073741819.
  EXPECT_EQ(code(0xC0000005), "Игра завершилась с кодом -1073741819; причина завершения неизвестна");
  // An exit without a code is described by its signal; the 0 that the lambda above passes as
  // signal goes with a code that is present.
  EXPECT_EQ(game_exit_message(platform::ExitStatus{std::nullopt, 9}, log),
            "Игра завершилась по сигналу 9 (SIGKILL); причина завершения неизвестна");
  EXPECT_EQ(game_exit_message(Result<platform::ExitStatus>(fail("нет процесса")), log),
            "Ошибка наблюдения за игрой: нет процесса; журнал: /runs/1/game-client.log");
}

// The unit is the largest one that leaves a whole part of at least 1, and trailing zeros of the
// fraction are cut: 12250000 ns is 12.25ms, 7010 ns is 7.01µs. No digit is rounded away, as
// 1.000000001s shows, and zero falls to ns.
TEST(ExitDurations, Format) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_elapsed(nanoseconds(5'500'000'000)), "5.5s");
  EXPECT_EQ(format_elapsed(nanoseconds(3'000'000'000)), "3s");
  EXPECT_EQ(format_elapsed(nanoseconds(1'000'000'001)), "1.000000001s");
  EXPECT_EQ(format_elapsed(nanoseconds(12'250'000)), "12.25ms");
  EXPECT_EQ(format_elapsed(nanoseconds(7'000)), "7\u00B5s");
  EXPECT_EQ(format_elapsed(nanoseconds(7'010)), "7.01\u00B5s");
  EXPECT_EQ(format_elapsed(nanoseconds(40)), "40ns");
  EXPECT_EQ(format_elapsed(nanoseconds(0)), "0ns");
}

TEST(Playtime, ReadAndWrite) {
  TempDir dir;
  const fs::path file = dir / "profile/playtime.txt";
  // No file has been written yet, and that reads as zero playtime.
  EXPECT_EQ(read_playtime(dir.path()), 0u);
  // Blanks and line ends around the number are trimmed and a leading plus is accepted. The largest
  // 64-bit value is read whole, while one more than it gives 0 instead of wrapping or being
  // clamped. Text that is no such number also gives 0.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {" 42 \r\n", 42}, {"+7", 7}, {"-1", 0}, {"4 2", 0}, {"18446744073709551616", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}, {"\xff", 0}, {"", 0}};
  for (const auto& [text, value] : cases) {
    write_text(file, text);
    EXPECT_EQ(read_playtime(dir.path()), value) << text;
  }
  write_playtime(dir.path(), 1234);
  EXPECT_EQ(read_text(file), "1234\n");
  // The folder holds nothing beside "profile", so the temporary file made for the write is gone.
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"profile"}));
}

// The playtime and the game's options are replaced, never written through what stands at their
// temporary names: a file hard-linked there by another program keeps its bytes, and a rename that
// fails takes the temporary file with it.
TEST(ReplacedGameFiles, NeverWriteThroughTheTemporaryNameNorLeaveItBehind) {
  // The temporary names contain the process id; the functions run in this same process, so the
  // test can work out the names beforehand.
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* name;
    fs::path target;  // below the folder
    fs::path temp;
    std::function<void(const fs::path&)> write;
    bool writes_over_a_folder;  // whether a folder at the target still reaches the rename
  };
  // Temporary paths are relative to the folder handed to the function: the playtime's lies in that
  // folder itself, one level above its target. The graphics case works because the folder has no
  // options.txt either, so the call counts as a first start.
  const Case cases[] = {
      {"playtime", "profile/playtime.txt", "playtime-" + pid + ".tmp",
       [](const fs::path& folder) { write_playtime(folder, 99); }, true},
      {"game options", "options.txt", "options-quillbrook-" + pid + ".tmp",
       [](const fs::path& folder) { (void)write_game_options_defaults(folder); }, false},
      {"graphics defaults", "tessark-graphics.txt", "graphics-quillbrook-" + pid + ".tmp",
       [](const fs::path& folder) { (void)write_game_options_defaults(folder); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "folder";
    fs::create_directories((folder / c.target).parent_path());
    write_text(dir / "foreign", "foreign bytes");
    // A hard link shares its bytes with "foreign", so opening the temporary name and writing in
    // place would change that file as well.
    fs::create_hard_link(dir / "foreign", folder / c.temp);
    c.write(folder);
    EXPECT_EQ(read_text(dir / "foreign"), "foreign bytes");
    EXPECT_TRUE(fs::is_regular_file(folder / c.target));
    EXPECT_FALSE(fs::exists(folder / c.temp));

    if (!c.writes_over_a_folder) continue;
    // A folder in the target's place makes the rename fail.
    TempDir blocked;
    // A file cannot be renamed onto a directory, and "inside" keeps the target from being an empty
    // one that could simply be removed.
    fs::create_directories(blocked / "folder" / c.target / "inside");
    c.write(blocked / "folder");
    EXPECT_FALSE(fs::exists(blocked / "folder" / c.temp));
    EXPECT_TRUE(fs::is_directory(blocked / "folder" / c.target));
  }
}

// The monitor over a real log: the first frame's line ends it ready; a pipe in the log's place must
// not hold it (nor a pool thread) waiting for a writer: the start stays unconfirmed at once.
TEST(StartMonitor, FollowsARegularLogAndNeverWaitsOnAPipe) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "log");
    TempDir dir;
    const fs::path log = dir / "latest.log";
    if (pipe) {
      // Opening a pipe for reading normally blocks until a writer comes, and this test opens none.
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    } else {
      write_text(log, "[render] first frame after 12 ms\n");
    }
    std::mutex lock;
    std::vector<core::CoreEvent> events;
    auto sink = core::EventSink::from_function([&](core::CoreEvent e) {
      std::lock_guard held(lock);
      events.push_back(std::move(e));
    });
    StartMonitorConfig config;
    config.bring_forward = [](std::uint32_t) { return true; };
    // Spawned as the launch spawns it, with a pool of its own that ends before the runtime does
    // (a pool thread may still be handing its last completion over when the monitor has ended).
    boost::asio::io_context io;
    boost::asio::thread_pool pool(2);
    config.blocking = pool.get_executor();
    bool ended = false;
    // The handler sets the flag even if the monitor ended by an exception; the events checked
    // below tell how it ended.
    boost::asio::co_spawn(io, monitor_game_start(log, 1, BroadcastSender::open(4), sink, config),
                          [&](std::exception_ptr) { ended = true; });
    // Returns as soon as the context runs out of work, so five seconds is a bound on a stuck
    // monitor, which then shows up as `ended` still false.
    io.run_for(std::chrono::seconds(5));
    pool.join();
    ASSERT_TRUE(ended);
    std::lock_guard held(lock);
    ASSERT_FALSE(events.empty());
    if (pipe) {
      // The single event means that not even a first stage was reported before the start was given
      // up.
      EXPECT_EQ(events.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<core::ev::StartUnconfirmed>(events.back()));
    } else {
      EXPECT_TRUE(std::holds_alternative<core::ev::GameReady>(events.back()));
    }
  }
}

TEST(CrashReports, NewestTxtByModificationTime) {
  TempDir dir;
  const fs::path reports = dir / "crash-reports";
  // A missing crash-reports folder is an ordinary case that yields no report.
  EXPECT_FALSE(find_newest_crash_report(dir.path()));
  auto put = [&](const std::string& name, int age_s) {
    write_text(reports / name, "x");
    fs::last_write_time(reports / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  };
  // None of these three counts: the extension must be lower-case, a file named just ".txt" has no
  // extension in std::filesystem terms, and b.log is the newest but of another kind.
  put("only.TXT", 1);
  put(".txt", 1);
  put("b.log", 0);
  EXPECT_FALSE(find_newest_crash_report(dir.path()));
  put("old.txt", 100);
  put("new.txt", 10);
  EXPECT_EQ(find_newest_crash_report(dir.path()), reports / "new.txt");

  // Equal times: the one listed later wins.
  const auto t = fs::file_time_type::clock::now();
  // Directory order is unspecified, so either file may be listed last; the check below therefore
  // compares with listed.back() and not with a fixed name.
  fs::last_write_time(reports / "old.txt", t);
  fs::last_write_time(reports / "new.txt", t);
  const auto listed = list_txt_files(reports);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(newest_by_modified_time(listed), listed.back());
}

// ---- Start markers ------------------------------------------------------------------------------

TEST(StartMarkers, OnlyRisingAndInTableOrder) {
  // stages_of_line takes this by reference and raises it to the last stage it returns, so the
  // calls below depend on one another's order.
  std::uint8_t current = 30;
  auto percents = [&](std::string_view line) {
    std::vector<int> out;
    for (const auto* s : stages_of_line(line, current)) out.push_back(s->percent);
    return out;
  };
  // Both markers are in the line, and the result follows the table, not the text: 66 for
  // "core-ready" comes first though it stands last. From here the level is 85, so the next two
  // lines, whose stages are lower, yield nothing.
  EXPECT_EQ(percents("world renderer ready and core-ready"), (std::vector<int>{66, 85}));
  EXPECT_EQ(percents("loading screen shown"), std::vector<int>{});
  EXPECT_EQ(percents("core-ready"), std::vector<int>{});
  EXPECT_EQ(percents("[main] first frame after 12 ms"), std::vector<int>{100});
  current = 30;
  // Stages may be skipped: from 30 the first frame leads straight to 100, and those between are
  // not filled in.
  EXPECT_EQ(percents("first frame after"), std::vector<int>{100});
  current = 30;
  // Markers are matched by exact letter case, so this one goes unseen even at a level of 30.
  EXPECT_EQ(percents("Core-Ready"), std::vector<int>{});
}

// ---- Addresses ----------------------------------------------------------------------------------

TEST(ChannelAddresses, TestAndDevHaveTheirOwn) {
  // Test and Dev ignore the configured address and use a loopback port of their own; Public hands
  // it back as it is, blanks included.
  EXPECT_EQ(server_address_for_channel(storage::ReleaseChannel::Test, "mc.example:1"), "127.0.0.1:25586");
  EXPECT_EQ(server_address_for_channel(storage::ReleaseChannel::Dev, "mc.example:1"), "127.0.0.1:25587");
  EXPECT_EQ(server_address_for_channel(storage::ReleaseChannel::Public, " mc.example:1 "), " mc.example:1 ");
}

TEST(LockAddresses, ParsedAndLoopbackChecked) {
  struct Case {
    const char* text;
    bool parses;
    bool loopback;
  };
  // A numeric address and a port are both required, with IPv6 in brackets; names are not looked
  // up, and 70000 exceeds the highest port, 65535. The whole 127 block is loopback, but an IPv4
  // address mapped into IPv6 is not accepted as such, even for 127.0.0.1.
  const Case cases[] = {{"127.0.0.1:4000", true, true},   {"127.5.6.7:1", true, true},  {"[::1]:4000", true, true},
                        {"10.0.0.1:4000", true, false},   {"[::ffff:127.0.0.1]:9", true, false},
                        {"localhost:4000", false, false}, {"127.0.0.1", false, false}, {"127.0.0.1:70000", false, false},
                        {"::1:4000", false, false},       {"", false, false}};
  for (const auto& c : cases) {
    auto endpoint = net::parse_socket_address(c.text);
    EXPECT_EQ(endpoint.has_value(), c.parses) << c.text;
    // In rows that do not parse there is no address to test, so their loopback value is not looked
    // at.
    if (endpoint) {
      EXPECT_EQ(net::is_loopback_peer(endpoint->address()), c.loopback) << c.text;
    }
  }
}

}  // namespace
}  // namespace qb::integration

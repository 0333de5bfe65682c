// The launcher event log (rotation, redaction, concurrent appends), the JSON records and the panic hook.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include "storage/event_log.hpp"
#include "storage/records.hpp"
#include "storage/redaction.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace qb::storage {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_text;
using test::TempDir;
using test::write_text;

// Splits at line feeds and drops them. Empty text gives no lines, and an empty line in the middle
// is kept as an empty string. An unterminated tail is returned too, so that a torn record reaches
// the parser and fails there.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));  // an unterminated last line: a torn write
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Callers pass fillers of z or r, which are not hex digits; a long hex run could be taken for a
// hash and redacted, shortening the line.
std::string fmt_line(int writer, int index, const std::string& filler) {
  return "writer " + std::to_string(writer) + " line " + std::to_string(index) + " " + filler;
}

// ---- Redaction ------------------------------------------------------------------------------------

TEST(Ipv4Text, FourDecimalPiecesBeforeAnyColon) {
  struct Case {
    const char* text;
    bool ipv4;
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", true},       {"10.0.0.5:25565", true},  {"10.0.0.5:abc", true},  {"255.255.255.255", true},
      {"001.002.003.004", true}, {"+1.2.3.4", true},       {"0.0.0.0:", true},      {"10.0.0.256", false},
      {"10.0.0", false},        {"1.2.3.4.5", false},      {"10.0.0.5.", false},    {"1..2.3", false},
      {"+.1.2.3", false},       {"-1.2.3.4", false},       {"1.2.3.a", false},      {"", false},
      {":1.2.3.4", false},      {"1.2.3.4 ", false},       {"1.2.3.0004", true},    {"1.2.3.99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ipv4_text(c.text), c.ipv4) << c.text;
}

TEST(RedactToken, CoreOfTheWord) {
  const std::string sha(64, 'a');
  struct Case {
    std::string word;
    std::string out;
  };
  // Punctuation around the word is set aside and put back, and only the core is judged. A core of
  // 40 or 64 hex digits is redacted, one of 39 is not. A prefix such as sha= belongs to the core
  // and makes it something other than a hash.
  const std::vector<Case> cases = {
      {"10.0.0.5:25565", "<redacted>"},
      {"(192.168.0.10:25565),", "(<redacted>),"},
      {"«10.0.0.5»", "«<redacted>»"},
      {"10.0.0.5.", "10.0.0.5."},  // the final dot belongs to the core
      {sha, "<redacted>"},
      {"\"" + std::string(40, 'F') + "\"", "\"<redacted>\""},
      {std::string(39, 'a'), std::string(39, 'a')},
      {"sha=" + sha, "sha=" + sha},
      {sha + "g", sha + "g"},
      {"", ""},
      {"---", "---"},
      {"host.example:25565", "host.example:25565"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_token(c.word), c.out) << c.word;
}

struct RedactCase {
  const char* name;
  // In the order of redact_identity_text's parameters. An empty profile, player or server replaces
  // nothing.
  std::string text, profile, player, server;
  std::string out;
};

// Lets a failing case show its name in the test output instead of raw bytes.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, IdentityValuesAddressesAndWhiteSpace) {
  const auto& c = GetParam();
  EXPECT_EQ(redact_identity_text(c.text, c.profile, c.player, c.server), c.out);
}

// Profile, player and server are replaced in that order on the whole text; then it is split at
// white space, each word is redacted and the words are joined by single blanks. So a player called
// USERPROFILE is replaced inside the profile's placeholder, and a server containing the player's
// name no longer matches. A value with a blank in it works because the split comes later. The
// profile "/" is ignored, or each slash in a path would be replaced. No-break and ideographic
// spaces count as white space.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redaction,
    ::testing::Values(
        RedactCase{"user_profile", "C:\\Users\\Ann\\AppData\\x.log", "C:\\Users\\Ann", "", "",
                   "%USERPROFILE%\\AppData\\x.log"},
        RedactCase{"user_profile_case_sensitive", "c:\\users\\ann\\x.log", "C:\\Users\\Ann", "", "",
                   "c:\\users\\ann\\x.log"},
        RedactCase{"linux_home", "open /home/ann/.cache/x failed", "/home/ann", "", "",
                   "open %USERPROFILE%/.cache/x failed"},
        RedactCase{"player_every_occurrence", "Calm_Owl: Calm_Owl left", "", "Calm_Owl", "", "<player>: <player> left"},
        RedactCase{"server_address", "no answer from play.example.org:25565", "", "", "play.example.org:25565",
                   "no answer from <server>"},
        RedactCase{"empty_values_replace_nothing", "a b", "", "", "", "a b"},
        RedactCase{"root_profile_names_no_one", "open /home/ann/x.log", "/", "", "", "open /home/ann/x.log"},
        RedactCase{"replacements_in_sequence", "C:\\Users\\Ann\\x", "C:\\Users\\Ann", "USERPROFILE", "",
                   "%<player>%\\x"},
        RedactCase{"player_inside_server_replaced_first", "Ann.example:1", "", "Ann", "Ann.example:1",
                   "<player>.example:1"},
        RedactCase{"ipv4_with_port", "connect 10.0.0.5:25565 failed", "", "", "", "connect <redacted> failed"},
        RedactCase{"ipv4_port_unexamined", "to 10.0.0.5:abc", "", "", "", "to <redacted>"},
        RedactCase{"not_ipv4", "10.0.0.256 10.0.0 1.2.3.4.5", "", "", "", "10.0.0.256 10.0.0 1.2.3.4.5"},
        RedactCase{"sentence_final_address", "at 10.0.0.5.", "", "", "", "at 10.0.0.5."},
        RedactCase{"sha256_text", "file " + std::string(64, 'c') + " bad", "", "", "", "file <redacted> bad"},
        RedactCase{"white_space_collapses", "  a \t b\r\n\nc\xE3\x80\x80" "d\xC2\xA0 ", "", "", "", "a b c d"},
        RedactCase{"white_space_only", " \t\r\n ", "", "", "", ""},
        RedactCase{"cyrillic_kept", "Не удалось: 192.168.1.1", "", "", "", "Не удалось: <redacted>"},
        RedactCase{"value_with_blank_replaced_before_split", "Ann Lee joined", "", "Ann Lee", "", "<player> joined"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SensitiveKeys, AnyLetterCase) {
  // Matching ignores case and accepts a key anywhere in the text. Authorization is enough on its
  // own, while password and cookie come with their = or : here.
  for (std::string_view text : {"Authorization: Bearer abc", "AUTHORIZATION", "Password=hunter2", "set COOKIE: x",
                                "session_token=1", "Access_Token", "bridge_token", "API_DISCOVERY value"}) {
    EXPECT_TRUE(names_sensitive_key(text)) << text;
  }
  // The bare words password and cookie do not match, nor does session token with a blank for the
  // underscore, so ordinary sentences about a password are still logged.
  for (std::string_view text : {"password", "cookie", "session token", "auth", "Passwort=1", ""}) {
    EXPECT_FALSE(names_sensitive_key(text)) << text;
  }
}

// The first matching line wins and its value is not trimmed. A carriage return is dropped only as
// part of a line end, so one at the very end of the text stays. A blank before the key prevents a
// match, and a missing key gives the same empty string as an empty value.
TEST(SettingsValue, FirstLineWithThePrefix) {
  EXPECT_EQ(settings_value_with_prefix("player_name=Ann\nplayer_name=Bob", "player_name="), "Ann");
  EXPECT_EQ(settings_value_with_prefix("x=1\r\nplayer_name=Ann\r\n", "player_name="), "Ann");
  EXPECT_EQ(settings_value_with_prefix("player_name= Ann \n", "player_name="), " Ann ");
  EXPECT_EQ(settings_value_with_prefix("player_name=Ann\r", "player_name="), "Ann\r");
  EXPECT_EQ(settings_value_with_prefix("player_name=", "player_name="), "");
  EXPECT_EQ(settings_value_with_prefix(" player_name=Ann", "player_name="), "");
  EXPECT_EQ(settings_value_with_prefix("", "player_name="), "");
  EXPECT_EQ(settings_value_with_prefix("a\n\nserver_address=h:1", "server_address="), "h:1");
}

// ---- The event log --------------------------------------------------------------------------------

class EventLog : public ::testing::Test {
 protected:
  TempDir root;
  // Fixes the profile folder so the expected redaction does not depend on who runs the tests.
  EnvGuard profile{"USERPROFILE", "/home/tester"};
  fs::path log() const { return root / "runtime/client/reports/launcher-events.log"; }
  // The single older generation; a rotation replaces it.
  fs::path older() const { return root / "runtime/client/reports/launcher-events.log.1"; }
  void settings(std::string_view text) { write_text(root / "runtime/client/profile/launcher-settings.txt", text); }
  // Reads the file anew on each call. A line that is not JSON makes parse throw, which fails the
  // test that asked.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines_of(read_text(log()))) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The empty string
  // returned for no records cannot hide a missing event, as the size check has already failed by
  // then.
  std::string only_message() const {
    const auto r = records();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? std::string() : r.back()["message"].get<std::string>();
  }
};

TEST_F(EventLog, OneCompactSortedLinePerEvent) {
  // The clock is read before and after the append, so the stamp can be bounded without knowing the
  // exact second.
  const auto before = unix_time_now();
  // The tab is white space and becomes a blank. The byte 01 is not, so it stays in the message and
  // JSON writes it as an escape.
  append_launcher_event(root.path(), "Не удалось \"скачать\"\tфайл\x01");
  const auto after = unix_time_now();
  const std::string text = read_text(log());
  // The raw string runs over the line break on purpose: it makes the closing line feed part of the
  // pattern, and a match on the whole text rules out a second record.
  const std::regex form(
      R"(\{"event":"launcher_error","message":"Не удалось \\"скачать\\" файл\\u0001","schema":1,"timestamp_unix_seconds":(\d+)\}
)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  const auto stamp = std::stoull(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(EventLog, InvalidUtf8IsReplacedNotDropped) {
  // FF is not valid UTF-8, and the JSON library refuses such strings by default. The event is
  // kept, with U+FFFD (bytes EF BF BD) in place of the bad byte.
  append_launcher_event(root.path(), "bad \xFF byte");
  EXPECT_EQ(only_message(), "bad \xEF\xBF\xBD byte");
}

TEST_F(EventLog, SensitiveMessagesAreNeverWritten) {
  for (std::string_view text : {"Authorization: Bearer abc.def", "login failed: Password=hunter2",
                                "header Cookie: sid=1", "launcher panic at x.cpp:1: session_token leaked"}) {
    // Each round starts with no log, so the single record read below belongs to this message.
    fs::remove(log());
    append_launcher_event(root.path(), text);
    const auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["message"], "<sensitive error details omitted>") << text;
    // A panic that names a key is recorded as an error with the placeholder.
    EXPECT_EQ(r[0]["event"], "launcher_error") << text;
    // Searches the whole file, not just the message field, so the value cannot have slipped into
    // another part of the record.
    EXPECT_EQ(read_text(log()).find("hunter2"), std::string::npos);
  }
}

// The event name follows from the message after white space has collapsed, which is why the second
// append counts as a panic. The test is a case-sensitive prefix "launcher panic": "panicked"
// passes, a capital L or a missing last letter does not.
TEST_F(EventLog, PanicEventNameFromTheRedactedText) {
  append_launcher_event(root.path(), "launcher panic at a.cpp:3: boom");
  append_launcher_event(root.path(), "  launcher   panic at a.cpp:3: boom");
  append_launcher_event(root.path(), "launcher panicked");
  append_launcher_event(root.path(), "Launcher panic");
  append_launcher_event(root.path(), "launcher pani");
  const auto r = records();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0]["event"], "launcher_panic");
  EXPECT_EQ(r[1]["event"], "launcher_panic");
  EXPECT_EQ(r[1]["message"], "launcher panic at a.cpp:3: boom");
  EXPECT_EQ(r[2]["event"], "launcher_panic");
  EXPECT_EQ(r[3]["event"], "launcher_error");
  EXPECT_EQ(r[4]["event"], "launcher_error");
}

// Settings are read at each append, not once at the start, so a changed name takes effect with the
// next event. The log is removed between the steps because only_message() demands exactly one
// record.
TEST_F(EventLog, IdentityFromTheSettingsFileReadAnew) {
  append_launcher_event(root.path(), "Calm_Owl at quillbrook.net:25566 in /home/tester/x");
  // Without a settings file the built-in defaults are not used.
  EXPECT_EQ(only_message(), "Calm_Owl at quillbrook.net:25566 in %USERPROFILE%/x");

  fs::remove(log());
  settings("player_name=Calm_Owl\r\nserver_address=quillbrook.net:25566\r\n");
  append_launcher_event(root.path(), "Calm_Owl at quillbrook.net:25566 in /home/tester/x");
  EXPECT_EQ(only_message(), "<player> at <server> in %USERPROFILE%/x");

  fs::remove(log());
  // Keys without a value must replace nothing; the name and the address stay as they are.
  settings("player_name=\nserver_address=\n");
  append_launcher_event(root.path(), "Calm_Owl at quillbrook.net:25566");
  EXPECT_EQ(only_message(), "Calm_Owl at quillbrook.net:25566");

  fs::remove(log());
  settings("player_name=Calm_Owl\n\xFF");  // not UTF-8: counts as empty
  append_launcher_event(root.path(), "Calm_Owl");
  EXPECT_EQ(only_message(), "Calm_Owl");
}

TEST_F(EventLog, UnsetUserProfileOnlyDisablesThatReplacement) {
  // With both variables unset there is no profile to look for and the path stays, but the address
  // is still redacted: each replacement works without the others.
  EnvGuard no_profile("USERPROFILE", nullptr);
  EnvGuard no_home("HOME", nullptr);
  append_launcher_event(root.path(), "/home/tester/x 10.1.2.3");
  EXPECT_EQ(only_message(), "/home/tester/x <redacted>");
}

// Nothing is left of the message after collapsing, yet the event is still recorded; only its text
// is empty.
TEST_F(EventLog, WhiteSpaceOnlyMessageIsEmpty) {
  append_launcher_event(root.path(), " \n\t ");
  EXPECT_EQ(only_message(), "");
}

TEST_F(EventLog, ExactlyTheBoundIsKeptOneByteMoreRotates) {
  const std::string line = "{\"event\":\"launcher_error\",\"message\":\"x\",\"schema\":1,\"timestamp_unix_seconds\":0}\n";
  // Pads with a so that padding plus one record is exactly 1048576 bytes. The padding is not JSON,
  // so this log is compared as text and not read through records().
  std::string exact(1048576 - line.size(), 'a');
  exact.back() = '\n';
  exact += line;
  ASSERT_EQ(exact.size(), 1048576u);
  write_text(log(), exact);
  write_text(older(), "older generation");
  // The size is checked before writing, and at the bound it is not yet above it. The record is
  // therefore appended to the same file, which then exceeds the bound by that record.
  append_launcher_event(root.path(), "first");
  EXPECT_EQ(read_text(older()), "older generation");
  const std::string grown = read_text(log());
  EXPECT_GT(grown.size(), 1048576u);
  EXPECT_TRUE(grown.starts_with(exact));

  // Now above the bound: the next event moves it to .1 (replacing the older one) and starts afresh.
  append_launcher_event(root.path(), "second");
  // The previous generation is gone and .1 holds the whole grown log, byte for byte. The new log
  // contains only the second event, so only_message() can parse it.
  EXPECT_EQ(read_text(older()), grown);
  EXPECT_EQ(only_message(), "second");
}

TEST_F(EventLog, OneByteAboveTheBoundRotatesWithoutAnOlderGeneration) {
  // One byte over the bound, without a line feed and with no .1 present: rotation looks at the
  // size, not at the content, and needs no earlier generation.
  write_text(log(), std::string(1048577, 'b'));
  append_launcher_event(root.path(), "fresh");
  EXPECT_EQ(fs::file_size(older()), 1048577u);
  EXPECT_EQ(only_message(), "fresh");
}

// A symbolic link in place of the log is neither followed, replaced nor rotated; the event is
// dropped.
TEST_F(EventLog, LinkedLogIsLeftAlone) {
  write_text(root / "elsewhere.txt", "keep");
  fs::create_directories(log().parent_path());
  fs::create_symlink(root / "elsewhere.txt", log());
  append_launcher_event(root.path(), "message");
  EXPECT_EQ(read_text(root / "elsewhere.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(log()));
  EXPECT_FALSE(fs::exists(older()));
}

// Two ways to fail: a file where the reports folder should be, and a folder where the log should
// be. In both the event is lost and what was there stays unchanged.
TEST_F(EventLog, FailuresAreSilent) {
  write_text(root / "runtime/client/reports", "a file where the folder should be");
  append_launcher_event(root.path(), "lost");  // must not throw or crash
  EXPECT_EQ(read_text(root / "runtime/client/reports"), "a file where the folder should be");
  TempDir other;
  fs::create_directories(other / "runtime/client/reports/launcher-events.log");
  append_launcher_event(other.path(), "lost too");
  EXPECT_TRUE(fs::is_directory(other / "runtime/client/reports/launcher-events.log"));
}

void expect_every_line_parses(const std::string& text, std::size_t expected_lines) {
  // The last byte has to be a line feed, as a final record cut short would otherwise be the one
  // tear that a count of lines misses.
  ASSERT_TRUE(text.empty() || text.back() == '\n');
  const auto lines = lines_of(text);
  EXPECT_EQ(lines.size(), expected_lines);
  for (const auto& line : lines) {
    // With exceptions switched off a bad line gives a discarded value, so the failure message can
    // quote the torn text.
    const auto value = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << "torn line: " << line.substr(0, 200);
    EXPECT_EQ(value["schema"], 1);
  }
}

TEST_F(EventLog, ThreadsAndProcessesAppendingAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kProcesses = 3;
  constexpr int kEach = 150;
  // Long lines make torn writes likely if they could happen; the total stays below the rotation bound.
  const std::string filler(400, 'z');
  std::vector<pid_t> children;
  // The processes are forked before any thread starts, so the children do not inherit locks held
  // by threads that do not exist in them.
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) append_launcher_event(root.path(), fmt_line(p, i, filler));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Numbers from 100 keep the threads' lines apart from those of processes 0 to 2.
      for (int i = 0; i < kEach; ++i) append_launcher_event(root.path(), fmt_line(100 + t, i, filler));
    });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 8 threads and 3 processes with 150 lines each make 1650. At about 507 bytes a line that is
  // some 840 kB, below the bound, so all of them must be in this one file.
  expect_every_line_parses(read_text(log()), (kThreads + kProcesses) * kEach);
}

// 480 new records of about 300 bytes add roughly 146 kB: enough to cross the bound once, far too
// little for a second rotation, which would overwrite .1 and lose the first lines.
TEST_F(EventLog, ConcurrentAppendsRotateOnceAndLoseNothing) {
  // Fill the log to just below the bound; the appends below push it over once.
  const std::string line = "{\"event\":\"launcher_error\",\"message\":\"pre\",\"schema\":1,\"timestamp_unix_seconds\":0}\n";
  std::string pre;
  std::size_t pre_lines = 0;
  // Stops at or below 1048000 bytes, a few hundred short of the bound, so that the rotation falls
  // early among the concurrent appends.
  while (pre.size() + line.size() <= 1048000) {
    pre += line;
    ++pre_lines;
  }
  write_text(log(), pre);
  constexpr int kThreads = 8;
  constexpr int kEach = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) append_launcher_event(root.path(), fmt_line(t, i, std::string(200, 'r')));
    });
  }
  for (auto& t : threads) t.join();
  const std::string live = read_text(log());
  const std::string old = read_text(older());
  // An older file with content shows that a rotation took place, and its beginning must be the
  // prepared text unchanged.
  ASSERT_FALSE(old.empty());
  EXPECT_TRUE(old.starts_with(pre));
  const auto old_lines = lines_of(old).size();
  // Compared with its own line count, this checks only that each line is whole. The number is
  // settled by the next call, where old and live lines together must equal the prepared ones plus
  // 480.
  expect_every_line_parses(old, old_lines);
  expect_every_line_parses(live, pre_lines + kThreads * kEach - old_lines);
}

// ---- JSON records ---------------------------------------------------------------------------------

TEST(JsonRecord, CompactSortedNoTrailingLineFeed) {
  TempDir dir;
  const fs::path path = dir / "a/b/record.json";
  // Keys come out in byte order, so the capital M precedes the underscore and that precedes the
  // small letters; nested objects are sorted too. Unlike a line of the event log, the record has
  // no line feed at its end.
  nlohmann::json value = {{"zeta", 1}, {"alpha", "Привет"}, {"Mid", nullptr}, {"_u", true}, {"ab", {{"y", 2}, {"x", 1}}}};
  write_json_record(path, value);
  EXPECT_EQ(read_text(path), R"({"Mid":null,"_u":true,"ab":{"x":1,"y":2},"alpha":"Привет","zeta":1})");
  // Shorter than the first value on purpose: if the file were not cut to the new length, the rest
  // of the old record would follow.
  write_json_record(path, nlohmann::json{{"k", "short"}});
  EXPECT_EQ(read_text(path), R"({"k":"short"})");  // replaced whole, written in place
}

TEST(JsonRecord, LinkedRecordAndPathWithoutParentAreLeftAlone) {
  TempDir dir;
  write_text(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "record.json");
  write_json_record(dir / "record.json", nlohmann::json{{"a", 1}});
  EXPECT_EQ(read_text(dir / "target"), "keep");
  write_text(dir / "blocker", "x");
  write_json_record(dir / "blocker/record.json", nlohmann::json{{"a", 1}});  // silent
  // A bare file name has no parent folder, so nothing is written; the check below looks for it in
  // the current folder.
  write_json_record("record-without-parent.json", nlohmann::json{{"a", 1}});
  EXPECT_FALSE(fs::exists("record-without-parent.json"));
}

// Replaces the only changing number with T so that whole records can be compared as text. The
// result is no longer JSON, so the real stamp is checked separately from the file.
std::string stamp_free(std::string text) {
  return std::regex_replace(text, std::regex(R"("timestamp_unix_seconds":\d+)"), R"("timestamp_unix_seconds":T)");
}

// The game exit record goes directly into the folder it is given, while the two integrity records
// go into a reports folder below theirs.
TEST(JsonRecord, TheThreeRecords) {
  TempDir dir;
  write_game_exit_record(dir / "run", 93, -1073741819);
  EXPECT_EQ(stamp_free(read_text(dir / "run/game-exit.json")),
            R"({"duration_seconds":93,"event":"game_exit","exit_code":-1073741819,"schema":1,"timestamp_unix_seconds":T})");
  // An unknown exit code is written as null and the key is kept. The record replaces the one just
  // checked.
  write_game_exit_record(dir / "run", 0, std::nullopt);
  EXPECT_EQ(stamp_free(read_text(dir / "run/game-exit.json")),
            R"({"duration_seconds":0,"event":"game_exit","exit_code":null,"schema":1,"timestamp_unix_seconds":T})");

  // The largest unsigned 64-bit number must come through digit by digit, without turning negative
  // or being rounded as a floating-point value.
  write_client_integrity_record(dir / "channel", 42, 1200, 3, 18446744073709551615ull, true);
  EXPECT_EQ(stamp_free(read_text(dir / "channel/reports/client-integrity.json")),
            R"({"checked_files":1200,"client_release":42,"download_bytes":18446744073709551615,"download_files":3,)"
            R"("event":"client_integrity_scan","prepared_resources_valid":true,"schema":1,"timestamp_unix_seconds":T})");

  write_launcher_integrity_record(dir / "install/runtime/client", 7, "replaced");
  EXPECT_EQ(stamp_free(read_text(dir / "install/runtime/client/reports/launcher-integrity.json")),
            R"({"event":"launcher_integrity_scan","launcher_release":7,"outcome":"replaced","schema":1,"timestamp_unix_seconds":T})");

  const auto stamp = nlohmann::json::parse(read_text(dir / "run/game-exit.json"))["timestamp_unix_seconds"].get<std::uint64_t>();
  // The stamp is an unsigned 64-bit value, so one lying in the future would wrap to a huge
  // difference and fail as well as one that is too old.
  EXPECT_LE(unix_time_now() - stamp, 5u);
}

// ---- The panic hook, in a child process -------------------------------------------------------------

class PanicHook : public ::testing::Test {
 protected:
  // In the fast style the forked child runs the statement directly and shares this fixture's
  // folder. The threadsafe style would start the program again and build a new fixture there, and
  // the parent would look for the record in the wrong place.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  TempDir root;
  // The hook is installed without being given a folder, so this variable directs its record into
  // root. It uses root's path and must be declared after it.
  EnvGuard root_env{"QUILLBROOK_ROOT", root.path().c_str()};
  // Besides reading the record, this checks that there is just one, so a crash recorded by two
  // handlers would fail here.
  nlohmann::json only_record() const {
    const auto lines = lines_of(read_text(root / "runtime/client/reports/launcher-events.log"));
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
  }
};

// Throws on a second thread because the death test macro catches exceptions that leave its
// statement. An exception leaving a thread function calls std::terminate instead. The join holds
// the main thread back, and the exit with 0 is reached only if nothing was thrown, which then
// fails the expected signal.
[[noreturn]] void throw_uncaught(std::exception_ptr e) {
  install_panic_hook();
  std::thread([e] { std::rethrow_exception(e); }).join();
  std::_Exit(0);
}

TEST_F(PanicHook, UncaughtExceptionIsRecordedAndNothingPrinted) {
  EXPECT_EXIT(throw_uncaught(std::make_exception_ptr(std::runtime_error("state broke"))),
              ::testing::KilledBySignal(SIGABRT), "^$");
  const auto r = only_record();
  EXPECT_EQ(r["event"], "launcher_panic");
  EXPECT_EQ(r["message"], "launcher panic at <unknown>:0: state broke");
}

TEST_F(PanicHook, PayloadOfAnotherKindIsUnclassified) {
  // An int has no what() to quote, so a fixed text stands in for it.
  EXPECT_EXIT(throw_uncaught(std::make_exception_ptr(42)), ::testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_EQ(only_record()["message"], "launcher panic at <unknown>:0: unclassified panic");
  EXPECT_EQ(only_record()["event"], "launcher_panic");
}

TEST_F(PanicHook, ExplicitPanicCarriesItsSourceLocation) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        panic("queue closed twice");
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  const std::string message = only_record()["message"];
  // Any folder may come before the file name and any number after it, so the test survives a move
  // of the code; what counts is that the location is that of the panic call.
  const std::regex form(R"(launcher panic at \S*event_log_test\.cpp:\d+: queue closed twice)");
  EXPECT_TRUE(std::regex_match(message, form)) << message;
  EXPECT_EQ(only_record()["event"], "launcher_panic");
}

TEST_F(PanicHook, FatalSignalIsRecordedAndTheProcessDiesOfIt) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  // A signal has no source position, so its number takes the place of the line: 11 for SIGSEGV on
  // Linux. The process must still die of that same signal.
  EXPECT_EQ(only_record()["message"], "launcher panic at <signal>:11: fatal signal 11");
  EXPECT_EQ(only_record()["event"], "launcher_panic");
}

TEST_F(PanicHook, AbortIsRecordedOnceAsAFatalSignal) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  // A direct abort is seen only as signal 6, SIGABRT. Uncaught exceptions and panic() end in the
  // same signal, but their single record carries their own message.
  EXPECT_EQ(only_record()["message"], "launcher panic at <signal>:6: fatal signal 6");
}

TEST_F(PanicHook, PanicMessageIsRedactedLikeAnyOther) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        panic("lost 10.0.0.5:25565   and\n  more");
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  const std::string message = only_record()["message"];
  // Only the end is compared, because the source location before it varies. The address is
  // redacted and the line break and extra blanks have collapsed, as in an ordinary event.
  EXPECT_TRUE(message.ends_with(": lost <redacted> and more")) << message;
  EXPECT_EQ(only_record()["event"], "launcher_panic");
}

// A thread that breaks while it holds the log (here: stuck opening a log that is a pipe nobody reads)
// still records the panic and dies of its signal; it does not wait for the lock it holds itself.
TEST_F(PanicHook, ANamedPipeInPlaceOfTheLogIsRefusedAtOnce) {
  // A pipe where the log should be once made an append wait for a reader for ever, with the log's
  // lock held; the log is only ever a regular file now, so the append returns without writing.
  const fs::path log = root / "runtime/client/reports/launcher-events.log";
  fs::create_directories(log.parent_path());
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // Should the append wait for a reader, the test would hang here instead of failing an
  // expectation.
  append_launcher_event(root.path(), "first");
  // A reader that would see anything written: there is nothing.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  char byte = 0;
  // 0 means that no writer has the pipe open, -1 that one has but there is nothing to read; 1
  // would mean a byte had arrived.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  // The pipe itself is still there, neither rotated away nor replaced by a regular file.
  EXPECT_EQ(fs::symlink_status(log).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace qb::storage

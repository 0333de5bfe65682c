/*
 * Checks the text report that build_diagnostics_report assembles from files under a temporary
 * root. A typical test plants logs, settings or crash files below channel, calls build(), and
 * searches the returned text for sections that must or must not appear. Other tests call the
 * helpers directly, for cleaning device text, listing folders, picking the newest file or
 * appending one log section. Folder modification times decide the order of runs, so tests that
 * depend on that order set the times after their last write into the folder.
 */
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "diagnostics/report.hpp"
#include "support/temp_dir.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;
using namespace qb::diagnostics;
using qb::test::read_text;
using qb::test::write_text;

namespace {

// GoogleTest constructs a new fixture object for every test, so files planted by one test are not
// seen through root in another.
class DiagnosticsReport : public ::testing::Test {
protected:
  qb::test::IsolatedUser user;
  qb::test::TempDir root;
  // Initialised from root, so it must stay declared below it: members are initialised in
  // declaration order.
  fs::path channel = root / "runtime/client";

  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. On
  // failure it returns an empty string, so the caller's searches for expected text fail as well.
  // The doubled parent_path() skips one folder between the report and reports/diagnostics, whose
  // name is left unchecked.
  std::string build() {
    auto path = build_diagnostics_report(root.path());
    EXPECT_TRUE(path.has_value()) << path.error();
    if (!path) return {};
    EXPECT_EQ(path->filename(), "quillbrook-diagnostics.txt");
    EXPECT_EQ(path->parent_path().parent_path(), channel / "reports/diagnostics");
    return read_text(*path);
  }

  fs::path run(const std::string& name, int minutes_ago) {
    const fs::path folder = channel / "logs/runs" / name;
    write_text(folder / "launcher.log", "run " + name + "\n");
    // Must follow the write, because creating a file in the folder updates the folder's own
    // modification time. A test that adds more files directly to the folder afterwards loses this
    // age.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    return folder;
  }
};

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(DiagnosticsReport, HeaderAndEmptyRunsThenLauncherErrors) {
  write_text(channel / "reports/launcher-events.log", "1700000000 Не удалось проверить клиент\n");
  const auto report = build();
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(report.rfind("Quillbrook — локальный диагностический отчёт\n"
                         "Версия схемы: 2. Отчёт собран на этом устройстве по запросу пользователя.\n"
                         "Перед передачей проверьте текст ниже: он может содержать имена модов и технические сообщения.\n\n"
                         "[Устройство]\n",
                         0),
            0u);
  EXPECT_NE(report.find("Версия лаунчера: 0.1.0\nРевизия выпуска: 1797891772\n"), std::string::npos);
  EXPECT_NE(report.find("Игра: Minecraft Java 26.3 / Quillbrook\n"
                        "Имя пользователя, адрес сервера, токены, список процессов и серийные номера не собираются.\n\n"),
            std::string::npos);
  // One literal spans both sections, so it also proves that nothing is printed between them.
  EXPECT_NE(report.find("[Последние игровые запуски]\nЗаписей пока нет.\n"
                        "[Ошибки лаунчера]\n1700000000 Не удалось проверить клиент\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("[Последняя проверка клиента]"), std::string::npos) << "missing files leave no section";
}

TEST_F(DiagnosticsReport, FiveNewestRunFoldersNewestFirst) {
  // Ages run from 90 minutes for run-1 down to 30 for run-7.
  for (int i = 1; i <= 7; ++i) run("run-" + std::to_string(i), 100 - i * 10);  // run-7 is the newest
  const auto report = build();
  EXPECT_EQ(report.find("Записей пока нет."), std::string::npos);
  std::vector<std::size_t> at;
  for (int i = 7; i >= 3; --i) at.push_back(report.find("run run-" + std::to_string(i) + "\n"));
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Must come before the comparison: npos is the largest size_t, so a missing last run would
    // otherwise pass as "later".
    ASSERT_NE(at[i], std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]);
    }
  }
  EXPECT_EQ(report.find("run run-2"), std::string::npos);
  EXPECT_EQ(report.find("run run-1"), std::string::npos);
  EXPECT_EQ(count(report, "\n--- launcher.log ---\n"), 5u);
}

TEST_F(DiagnosticsReport, GameLogTailKeepsOnlySignificantLinesOfTheLastHalfMebibyte) {
  const fs::path folder = run("big", 1);
  // Holds the word "error", yet lies about 2 MB before the end, far outside the tail that is read.
  std::string log = "first line error of the whole file\n";
  while (log.size() < 2 * 1000 * 1000) log += "[12:00:00] [Render thread/INFO]: plain chatter line\n";
  // These lines total under 12 KB, so all of them fit in the byte tail and only the line limit can
  // drop the early ones. With the final error there are 1301 lines; keeping 1200 loses warn 0 to
  // warn 100.
  for (int i = 0; i < 1300; ++i) log += "warn " + std::to_string(i) + "\n";
  log += "Caused by: java.lang.OutOfMemoryError\n";
  write_text(folder / "game-client.log", log);

  const auto report = build();
  const auto title = report.find("\n--- Значимые строки игрового журнала ---\n");
  ASSERT_NE(title, std::string::npos);
  EXPECT_EQ(report.find("first line error"), std::string::npos);
  EXPECT_EQ(report.find("plain chatter"), std::string::npos);
  EXPECT_NE(report.find("Caused by: java.lang.OutOfMemoryError\n"), std::string::npos);
  // 1200 lines considered: the OOM line plus the last 1199 warnings.
  EXPECT_EQ(report.find("\nwarn 100\n"), std::string::npos);
  EXPECT_NE(report.find("\nwarn 101\n"), std::string::npos);
  EXPECT_EQ(count(report, "\nwarn "), 1199u);
}

TEST_F(DiagnosticsReport, TailBoundaryDropsTheFragmentOnlyWhenCut) {
  struct Case {
    std::size_t size;
    bool first_kept;
  };
  // 524288 is 512 * 1024. One byte more makes the tail start inside the first line, at "IRST", and
  // that fragment must go; at the exact size nothing is cut and the line stays.
  for (auto [size, first_kept] : {Case{524288, true}, Case{524289, false}}) {
    std::string text = "FIRST\n";
    while (text.size() < size - 1) text += 'x';
    text += '\n';
    ASSERT_EQ(text.size(), size);
    const fs::path file = root / "exact.log";
    write_text(file, text);
    std::string out;
    append_report_log_section(out, "[T]\n", file, {}, false);
    EXPECT_EQ(out.find("FIRST") != std::string::npos, first_kept) << size;
  }
}

TEST_F(DiagnosticsReport, CredentialLinesDroppedIdentityRedactedDeviceRowsKept) {
  // The report takes the names to replace from this file, so it has to exist before build().
  write_text(channel / "profile/launcher-settings.txt", "player_name=Calm_Owl\nserver_address=play.example.net\n");
  qb::test::EnvGuard cpu("PROCESSOR_IDENTIFIER", "Intel64\tFamily 6 Calm_Owl");
  // The mixed-case header shows that matching ignores case. The blank line must survive, which is
  // why the expected text has two newlines after "step one".
  write_text(channel / "logs/prepare.log",
             "step one\nsession_token=abc\nheader AuThOrIzAtIoN: Bearer x\n\nCalm_Owl joined play.example.net\n");
  const auto report = build();
  EXPECT_NE(report.find("[Подготовка клиента]\nstep one\n\n<player> joined <server>\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("session_token"), std::string::npos);
  EXPECT_EQ(report.find("Bearer"), std::string::npos);
  EXPECT_NE(report.find("Процессор: Intel64Family 6 Calm_Owl\n"), std::string::npos) << "device rows are not redacted";
}

TEST_F(DiagnosticsReport, DeviceTextsDropControlsAndKeep180Characters) {
  // The literal is split because a hex escape would otherwise swallow the following "c". U+0085
  // takes two bytes in UTF-8, so both must disappear together.
  EXPECT_EQ(clean_device_text("a\tb\x7f" "c\u0085d"), "abcd");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "я";
  // The limit counts characters, not bytes: 200 two-byte letters shrink to 180, which is 360
  // bytes.
  EXPECT_EQ(clean_device_text(long_text).size(), 180u * 2);
}

TEST_F(DiagnosticsReport, CrashReportIsTheNewestPlainFileWhateverItsExtension) {
  const fs::path folder = run("crash", 1);
  const fs::path crashes = folder / "tessark-home/crash-reports";
  fs::create_directories(crashes / "sub");
  EXPECT_EQ(newest_plain_file(crashes), std::nullopt);
  // The target is a regular file, so a check that followed links would wrongly accept it.
  fs::create_symlink(folder / "launcher.log", crashes / "link.txt");
  EXPECT_EQ(newest_plain_file(crashes), std::nullopt) << "a link is no plain file";

  write_text(crashes / "crash-old.txt", "old crash\n");
  write_text(crashes / "latest.dump", "new crash\n");
  // Explicit times keep the order certain, since two files written back to back may get equal
  // timestamps.
  fs::last_write_time(crashes / "crash-old.txt", fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(crashes / "latest.dump", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(folder, fs::file_time_type::clock::now());
  EXPECT_EQ(newest_plain_file(crashes), crashes / "latest.dump");
  const auto report = build();
  EXPECT_NE(report.find("\n--- Последний crash report ---\nnew crash\n"), std::string::npos) << report;
}

// Named pipes where a run's records or the integrity record should be once hung the report for
// ever; they are no plain files and are left out.
TEST_F(DiagnosticsReport, PipesInPlaceOfRecordsAreLeftOut) {
  const fs::path folder = run("piped", 1);
  // run() has already created this file, and mkfifo fails on an existing path.
  fs::remove(folder / "launcher.log");
  fs::create_directories(channel / "reports");
  for (const fs::path& pipe : {folder / "launcher.log", folder / "game-exit.json", channel / "reports/launcher-integrity.json"}) {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }
  const std::string report = build();
  EXPECT_EQ(count(report, "--- launcher.log ---"), 0u);
  EXPECT_NE(report.find("[Последние игровые запуски]"), std::string::npos);
}

TEST_F(DiagnosticsReport, LinkedRunFolderIsSkipped) {
  qb::test::TempDir elsewhere;
  write_text(elsewhere / "launcher.log", "outside\n");
  // Creating a symlink does not create its parent folders.
  fs::create_directories(channel / "logs/runs");
  fs::create_directory_symlink(elsewhere.path(), channel / "logs/runs/linked");
  EXPECT_TRUE(list_plain_subfolders(channel / "logs/runs").empty());
  EXPECT_NE(build().find("Записей пока нет."), std::string::npos);
}

TEST_F(DiagnosticsReport, CutAtTheSizeLimitOnACharacterBoundarySkippingLaterRuns) {
  // Each line is Cyrillic, so a byte cut could fall inside a letter.
  std::string line;
  for (int i = 0; i < 200; ++i) line += "ж";
  // Each line is 401 bytes, so 1307 lines give 524107 bytes, just under the tail limit; the files
  // themselves are not shortened before the report's total limit applies.
  std::string tail;
  while (tail.size() + line.size() + 1 <= 524288) tail += line + "\n";
  for (int r = 1; r <= 5; ++r) {
    const fs::path folder = run("r" + std::to_string(r), 50 - r);  // r5 newest
    for (auto name : {"game-exit.json", "launcher.log", "prepare.log", "tessark-home/crash-reports/c.txt"}) {
      write_text(folder / name, tail);
    }
    // The writes above changed the folder's time, so the age given to run() is set again.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(50 - r));
  }
  const auto report = build();
  EXPECT_LE(report.size(), kReportMaxBytes);
  // A UTF-8 character has at most four bytes, so backing up to a boundary gives away no more than
  // three.
  EXPECT_GT(report.size(), kReportMaxBytes - 4);
  EXPECT_EQ(count(report, "\n--- game-exit.json ---\n"), 2u) << "the third and later run folders are skipped";
  // The loop ends only because next_code_point moves pos forward on success; a failed decode stops
  // the test at once.
  std::size_t pos = 0;
  while (pos < report.size()) ASSERT_TRUE(qb::next_code_point(report, pos)) << "split character at " << pos;
}

TEST_F(DiagnosticsReport, FolderCreationFailureHasItsText) {
  // A plain file occupying the folder's path makes creation fail even for root, which permission
  // bits would not.
  write_text(channel / "reports/diagnostics", "a file where the folder should be");
  auto result = build_diagnostics_report(root.path());
  ASSERT_FALSE(result);
  // Only the fixed parts of the message are compared, as the system's error text between them can
  // vary.
  EXPECT_EQ(result.error().rfind("Не удалось создать папку отчётов: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

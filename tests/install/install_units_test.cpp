// The pure parts of the install, the download progress and the preparation's failure reason.
#include <gtest/gtest.h>

#include "client_install/download.hpp"
#include "client_install/install.hpp"
#include "client_install/preparation.hpp"
#include "support/temp_dir.hpp"

namespace qb::client_install {
namespace {

// Checks install helpers on their own, without a network or a real installation. They cover
// reading a release number, loading a saved file up to a size cap, matching a manifest to the
// installed version, naming part files, limiting progress messages and drawing a failure reason
// from a log. Most cases sit in tables at the limits of a rule, where one more byte, character or
// unit changes the result. Tests that need files make them in a temporary directory.
TEST(ReleaseNumber, ReadingRule) {
  struct Case {
    // No value stands for a missing text, which reads as no number, just as the empty text does.
    std::optional<std::string> text;
    std::optional<std::uint64_t> number;
  };
  // White space around the number is dropped but not inside it, and one leading plus is allowed.
  // The largest accepted value is 2^64 - 1; one more gives no number instead of wrapping to 0.
  const std::vector<Case> cases = {
      {" 42\r\n", 42},
      {"+42", 42},
      {"\u00a042\u2003", 42},  // Unicode white space
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-42", std::nullopt},
      {"4 2", std::nullopt},
      {"0x2a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++42", std::nullopt},
      {std::string("4\xff"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_release_number(c.text), c.number) << (c.text ? *c.text : "<none>");
  }
}

TEST(SavedEnvelope, ReadWithItsCap) {
  test::TempDir dir;
  test::write_text(dir / "exact", std::string(262144, ' '));
  // The cap is inclusive: 262144 bytes are read, and one byte more is refused rather than cut
  // short.
  test::write_text(dir / "over", std::string(262145, ' '));
  EXPECT_EQ(read_small_file(dir / "exact").value_or("").size(), 262144u);
  EXPECT_FALSE(read_small_file(dir / "over"));
  EXPECT_FALSE(read_small_file(dir / "missing"));
}

// Both sides have to be present and equal. A manifest without an installed number, or a number
// without a manifest, is not kept.
TEST(SavedEnvelope, KeptOnlyForTheInstalledNumber) {
  ClientManifest m;
  m.version = 42;
  EXPECT_TRUE(keep_saved_manifest(m, 42));
  EXPECT_FALSE(keep_saved_manifest(m, 41));
  EXPECT_FALSE(keep_saved_manifest(m, std::nullopt));
  EXPECT_FALSE(keep_saved_manifest(std::nullopt, 42));
}

TEST(DownloadProgress, ThrottleAndLines) {
  ProgressThrottle t;
  EXPECT_TRUE(t.admit(0, 0));   // the first line always goes
  EXPECT_FALSE(t.admit(0, 0));  // same kind and step
  EXPECT_TRUE(t.admit(1, 0));   // kind changed
  // Admitted although kind 0 at step 0 went out before: a line is compared with the last one
  // admitted, not with earlier ones.
  EXPECT_TRUE(t.admit(0, 0));
  EXPECT_TRUE(t.admit(0, 1));   // next 512 KiB step
  EXPECT_FALSE(t.admit(0, 1));

  EXPECT_EQ(download_progress_line(0, 1), "Загрузка клиента · 0.0 из 0.0 МиБ");
  EXPECT_EQ(download_progress_line(1572864, 10485760), "Загрузка клиента · 1.5 из 10.0 МиБ");
  EXPECT_EQ(reconnect_progress_line(524288, 1048576), "Связь прервалась, переподключаюсь · 0.5 из 1.0 МиБ");

  std::vector<std::string> sent;
  auto sink = core::EventSink::from_function([&](core::CoreEvent e) {
    if (auto* p = std::get_if<core::ev::MaintenanceProgress>(&e)) sent.push_back(p->text);
  });
  // The bytes passed to the reporter are added to this 1 MiB. A progress of 0 is therefore already
  // step 2 of 512 KiB and reads 1.0.
  std::uint64_t completed = 1048576;
  ProgressThrottle run;
  ClientDownloadReporter reporter(completed, 4194304, run, sink);
  reporter.progress(0);
  reporter.progress(1000);        // same step: held back
  reporter.reconnecting(1000);    // kind changed
  reporter.reconnecting(2000);    // held back
  // 1048576 + 600000 is 1648576 bytes: step 3, shown as 1.6.
  reporter.progress(600000);      // kind changed
  // The total is now 2097152 bytes, exactly four steps, so the line goes out although the kind is
  // unchanged.
  reporter.progress(1048576);     // step 4
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "Загрузка клиента · 1.0 из 4.0 МиБ",
                      "Связь прервалась, переподключаюсь · 1.0 из 4.0 МиБ",
                      "Загрузка клиента · 1.6 из 4.0 МиБ",
                      "Загрузка клиента · 2.0 из 4.0 МиБ",
                  }));
}

TEST(DownloadNames, PartFilePath) {
  const std::string sha(64, 'b');
  EXPECT_EQ(part_file_path("/x/client", sha), std::filesystem::path("/x/client/.quillbrook-part-" + sha + ".bin"));
  // 17 characters of prefix, 64 of hash and 4 of extension make 85.
  EXPECT_EQ(part_file_path("/x/client", sha).filename().string().size(), 85u);
}

TEST(PreparationReason, FromTheLastLineOfTheLog) {
  test::TempDir dir;
  const auto log = dir / "prepare.log";
  struct Case {
    std::string log;
    std::string reason;
  };
  const std::string cyrillic_200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ж";
    return s;
  }();
  // Each of these letters takes two bytes in UTF-8, so 360 bytes are 180 letters. The reason is
  // cut at 180 characters, not bytes, and a cut adds an ellipsis.
  const std::string cyrillic_180 = cyrillic_200.substr(0, 360);
  // The last line decides even when it is empty, and an earlier mention of maxJsonLength has no
  // effect. The name is matched with its exact case. An empty log or one with invalid UTF-8 gives
  // the general text, and a carriage return that is not part of a line end becomes a space.
  const std::vector<Case> cases = {
      {"", "неизвестная ошибка"},
      {"first\nlast line\n", "last line"},
      {"first\r\nlast line\r\n", "last line"},
      {"no line end", "no line end"},
      {"first\n\n", ""},
      {"the maxJsonLength was hit\nthen something else\n", "then something else"},
      {"x\nError: maxJsonLength\n", "слишком большой JSON-файл ресурсов Minecraft"},
      {"x\nmaxjsonlength\n", "maxjsonlength"},
      {std::string(180, 'a') + "\n", std::string(180, 'a')},
      {std::string(181, 'a') + "\n", std::string(180, 'a') + "…"},
      {cyrillic_200 + "\n", cyrillic_180 + "…"},
      {"a\rb\n", "a b"},
      {"first\nlast\r", "last "},  // no line feed after it: the carriage return is text
      {"bad \xff bytes\n", "неизвестная ошибка"},
  };
  for (const auto& c : cases) {
    test::write_text(log, c.log);
    EXPECT_EQ(prepare_failure_reason(log), c.reason) << c.log;
  }
  EXPECT_EQ(prepare_failure_reason(dir / "missing.log"), "неизвестная ошибка");
  EXPECT_TRUE(mentions_max_json_length("a maxJsonLength b"));
  EXPECT_FALSE(mentions_max_json_length("maxJSONLength"));
}

}  // namespace
}  // namespace qb::client_install

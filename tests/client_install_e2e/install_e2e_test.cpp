// The client install end to end: a test channel folder, the real release server on loopback with
// scripted faults, the real release tool and the stand-in preparation program inside the release.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "client_install/download.hpp"
#include "client_install/integrity.hpp"
#include "install_fixture.hpp"
#include "util/sha.hpp"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
namespace ci = qb::client_install;

constexpr const char* kGame = "client/quillbrook-game.exe";
constexpr const char* kDx = "client/dxcompiler.dll";
constexpr const char* kManifestPath = "releases/test/client/manifest-windows-x64.json";

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Index of the first line equal to the text, or npos.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& text) {
  const auto it = std::find(lines.begin(), lines.end(), text);
  return it == lines.end() ? std::string::npos : static_cast<std::size_t>(it - lines.begin());
}

bool owner_can_run(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class ClientInstall : public InstallFixture {};

TEST_F(ClientInstall, FreshInstallThenUpToDateCheckDownloadsNothing) {
  make_release(7);
  start_server();
  auto first = install();
  ASSERT_TRUE(first) << first.error();

  for (const auto& [path, bytes] : contents_) {
    if (path == "support/exporter-sources.zip" || path.rfind("support/exporters/", 0) == 0) {
      // Preparation inputs: removed once the resources are prepared.
      EXPECT_FALSE(fs::exists(channel_ / path)) << path;
      continue;
    }
    EXPECT_EQ(read_channel(path), bytes) << path;
  }
  EXPECT_TRUE(owner_can_run(channel_ / kGame));
  EXPECT_TRUE(owner_can_run(channel_ / "support/quillbrook-prepare.exe"));
  EXPECT_TRUE(owner_can_run(channel_ / "client/vcruntime140.dll"));
  EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
  EXPECT_EQ(read_channel(".quillbrook-client-manifest.json"), read_text(tree_ / kManifestPath));
  EXPECT_TRUE(fs::exists(channel_ / ".quillbrook-player-data"));
  EXPECT_TRUE(ci::verify_prepared_resources(channel_, true));
  const std::string log = read_channel("logs/prepare.log");
  EXPECT_NE(log.find("Загрузка библиотек Minecraft 26.3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("журнал: экспорт данных клиента\n"), std::string::npos) << log;  // standard error
  EXPECT_NE(log.find("Экспорт данных клиента\n"), std::string::npos) << log;

  const auto lines = progress();
  const auto signature = index_of(lines, "Проверка подписи выпуска клиента");
  const auto sha = index_of(lines, "Сверка файлов игры по SHA-256");
  const auto check = index_of(lines, "Проверка ресурсов Minecraft 26.3");
  const auto prep = index_of(lines, "Подготовка ресурсов 3 из 3");
  ASSERT_NE(signature, std::string::npos);
  EXPECT_EQ(signature, 0u);
  EXPECT_LT(signature, sha);
  EXPECT_LT(sha, check);
  EXPECT_LT(check, prep);
  EXPECT_NE(prep, std::string::npos);
  EXPECT_TRUE(contains(lines, "Загрузка библиотек Minecraft 26.3"));
  EXPECT_FALSE(contains(lines, "Экспорт данных клиента"));  // not a progress line: only logged
  EXPECT_GE(count_prefix(lines, "Загрузка клиента · "), 1u);
  EXPECT_FALSE(contains(lines, "Установленные ресурсы Minecraft проверены"));

  // The same release again: the manifest is fetched, nothing else.
  const auto before = server_->requests().size();
  clear_progress();
  auto second = install();
  ASSERT_TRUE(second) << second.error();
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().path, kManifestPath);
  const auto again = progress();
  EXPECT_EQ(count_prefix(again, "Загрузка клиента"), 0u);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), "Установленные ресурсы Minecraft проверены");
  EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
}

TEST_F(ClientInstall, DroppedBodiesAreResumedAndTheFourthDropKeepsThePartFile) {
  make_release(3, {{kGame, pattern_bytes(2 * 1024 * 1024, 1)}});
  const std::string game_path = files_url_path(kGame);
  start_server({{{"path", game_path}, {"close_after", 300000}, {"times", 4}}});

  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Связь прервалась. Уже скачанные данные сохранены. Повторите запуск, чтобы продолжить.");
  auto tries = server_->requests_for(file_sha(kGame));
  ASSERT_EQ(tries.size(), 4u);
  EXPECT_FALSE(tries[0].range);
  EXPECT_EQ(tries[1].range, "bytes=300000-");
  EXPECT_EQ(tries[2].range, "bytes=600000-");
  EXPECT_EQ(tries[3].range, "bytes=900000-");
  const fs::path part = ci::part_file_path(channel_ / "client", file_sha(kGame));
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 1200000u);
  EXPECT_FALSE(fs::exists(channel_ / "client-release-windows-x64"));
  // One reconnect line per step of the run: the three waits fall on different 512 KiB steps here.
  EXPECT_EQ(count_prefix(progress(), "Связь прервалась, переподключаюсь · "), 3u);

  // The next run continues the part file where it stopped.
  auto resumed = install();
  ASSERT_TRUE(resumed) << resumed.error();
  tries = server_->requests_for(file_sha(kGame));
  ASSERT_EQ(tries.size(), 5u);
  EXPECT_EQ(tries[4].range, "bytes=1200000-");
  EXPECT_EQ(tries[4].status, 206);
  EXPECT_EQ(read_channel(kGame), release_content(kGame));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(ClientInstall, LargeFileComesAsParallelRangesWithAtMostFourInFlight) {
  const std::size_t size = 12 * 1024 * 1024 + 5;
  make_release(4, {{kGame, pattern_bytes(size, 2)}});
  // Slow answers make the ranges overlap, so the bound is really exercised.
  start_server({{{"path", files_url_path(kGame)}, {"range", "some"}, {"delay_ms", 60}}});
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_channel(kGame), release_content(kGame));

  const auto ranges = server_->requests_for(file_sha(kGame));
  ASSERT_EQ(ranges.size(), 13u);
  std::set<std::string> asked;
  int most = 0;
  for (const auto& r : ranges) {
    ASSERT_TRUE(r.range);
    asked.insert(*r.range);
    EXPECT_EQ(r.status, 206);
    most = std::max(most, r.concurrent);
  }
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_TRUE(asked.count("bytes=" + std::to_string(i << 20) + "-" + std::to_string(((i + 1) << 20) - 1))) << i;
  }
  EXPECT_TRUE(asked.count("bytes=12582912-12582916"));
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 3);

  // The throttle: download lines of one run only change with a 512 KiB step, never repeat one.
  const auto lines = progress();
  std::vector<std::string> download;
  for (const auto& l : lines) {
    if (l.rfind("Загрузка клиента · ", 0) == 0) download.push_back(l);
  }
  ASSERT_FALSE(download.empty());
  for (std::size_t i = 1; i < download.size(); ++i) EXPECT_NE(download[i], download[i - 1]);
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : contents_) total += bytes.size();
  EXPECT_LE(download.size(), total / 524288 + 2 + contents_.size());
  EXPECT_NE(download.front().find(" из "), std::string::npos);
  // The last line of the run may be held back by the throttle; it still names the planned total.
  const std::string planned = ci::download_progress_line(0, total);
  EXPECT_EQ(download.back().substr(download.back().rfind(" из ")), planned.substr(planned.rfind(" из ")));
}

TEST_F(ClientInstall, RangeAnsweredWholeEndsTheParallelPhaseAndTheStreamResumes) {
  const std::size_t size = 9 * 1024 * 1024;
  make_release(4, {{kGame, pattern_bytes(size, 3)}});
  // The third range comes whole, and late enough that the two before it are written.
  start_server({{{"path", files_url_path(kGame)},
                 {"range_is", "bytes=2097152-3145727"},
                 {"ignore_range", true},
                 {"delay_ms", 1500}}});
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_channel(kGame), release_content(kGame));
  const auto tries = server_->requests_for(file_sha(kGame));
  // Exactly one stream request, resuming after the two ranges written in order: the range at 3 MiB
  // that had already arrived was dropped with the phase.
  std::vector<std::string> streams;
  for (const auto& r : tries) {
    ASSERT_TRUE(r.range) << r.status << " on connection " << r.connection;
    if (r.range->back() == '-') streams.push_back(*r.range);
  }
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], "bytes=2097152-");
}

// Answers whose framing does not fit the bytes asked for end the file with their own text.
TEST_F(ClientInstall, AnswersThatDoNotFitTheAskedBytesAreRefused) {
  const std::size_t size = 200000;
  make_release(5, {{kDx, pattern_bytes(size, 9)}});
  const std::string dx = files_url_path(kDx);
  const fs::path part = ci::part_file_path(channel_ / "client", file_sha(kDx));
  struct Case {
    const char* name;
    std::size_t held;  // bytes already in the part file
    nlohmann::json rule;
    const char* error;
  };
  const Case cases[] = {
      {"a resumed download answered from another start", 100000,
       {{"path", dx}, {"range_is", "bytes=100000-"}, {"content_range", "bytes 0-199999/200000"}},
       "Сервер прислал неверный диапазон файла"},
      {"a declared length unlike the manifest size", 0, {{"path", dx}, {"content_length", size + 5}},
       "Размер ответа не совпадает с манифестом"},
      {"a body longer than the file without a declared length", 0,
       {{"path", dx}, {"pad_to", size + 10}, {"no_length", true}}, "Файл превысил размер выпуска"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part);
    if (c.held > 0) write_text(part, release_content(kDx).substr(0, c.held));
    start_server(nlohmann::json::array({c.rule}));
    const auto refused = install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST_F(ClientInstall, ARangeAnsweredWithAnotherContentRangeEndsTheParallelPhase) {
  const std::size_t size = 9 * 1024 * 1024;
  make_release(4, {{kGame, pattern_bytes(size, 5)}});
  start_server({{{"path", files_url_path(kGame)},
                 {"range_is", "bytes=1048576-2097151"},
                 {"content_range", "bytes 0-1048575/" + std::to_string(size)}}});
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_channel(kGame), release_content(kGame));
  // The refused range ended the phase: the rest came as one stream (from the start when the first
  // range had not arrived yet, else resumed after what was written).
  std::size_t streams = 0;
  for (const auto& r : server_->requests_for(file_sha(kGame))) {
    if (!r.range || r.range->back() == '-') ++streams;
  }
  EXPECT_EQ(streams, 1u);
}

// The read limit running out on a stalled manifest is reported as the time-out it is, on every run
// (a time-out handler racing the read on the other worker once made it a cancellation).
TEST_F(ClientInstall, AStalledManifestIsAReadTimeOutEveryTime) {
  make_release(7);
  start_server({{{"path", kManifestPath}, {"stall_after", 0}, {"stall_ms", 10000}}});
  auto cfg = config();
  cfg.download.read_timeout = 100ms;
  for (int run = 0; run < 10; ++run) {
    const auto failed = install_with(cfg);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("сервер слишком долго не присылал данных"), std::string::npos) << failed.error();
  }
}

TEST_F(ClientInstall, TransientStatusesAreRetriedOnTheReconnectSchedule) {
  make_release(5);
  start_server({{{"path", files_url_path(kDx)}, {"status", 503}, {"times", 3}}});
  const auto started = std::chrono::steady_clock::now();
  auto done = install();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(server_->requests_for(file_sha(kDx)).size(), 4u);
  EXPECT_GE(took, 140ms);  // 20 + 40 + 80 ms of waits
  // Same kind and step three times: the throttle lets one line through.
  EXPECT_EQ(count_prefix(progress(), "Связь прервалась, переподключаюсь · "), 1u);
  EXPECT_EQ(read_channel(kDx), release_content(kDx));

  // A status that is no interruption ends the file at once.
  make_release(6, {{kDx, "another dx"}});
  start_server({{{"path", files_url_path(kDx)}, {"status", 404}}});
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Сервер не отдал файл клиента (HTTP 404 Not Found)");
  EXPECT_EQ(server_->requests_for(file_sha(kDx)).size(), 1u);
}

TEST_F(ClientInstall, ShaMismatchGetsOneCleanDownloadOnlyAfterResumedData) {
  make_release(5, {{kDx, pattern_bytes(200000, 4)}});
  // From nothing: a corrupted body fails the file at once and leaves no part file.
  start_server({{{"path", files_url_path(kDx)}, {"corrupt", true}, {"times", 1}}});
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "SHA-256 файла client/dxcompiler.dll не совпадает");
  EXPECT_EQ(server_->requests_for(file_sha(kDx)).size(), 1u);
  EXPECT_FALSE(fs::exists(ci::part_file_path(channel_ / "client", file_sha(kDx))));

  // A part file whose held bytes are wrong: the resumed file mismatches, one clean download follows.
  write_text(ci::part_file_path(channel_ / "client", file_sha(kDx)), std::string(100000, 'x'));
  start_server();
  auto repaired = install();
  ASSERT_TRUE(repaired) << repaired.error();
  const auto tries = server_->requests_for(file_sha(kDx));
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_EQ(tries[0].range, "bytes=100000-");
  EXPECT_FALSE(tries[1].range);
  EXPECT_EQ(read_channel(kDx), release_content(kDx));
}

TEST_F(ClientInstall, PartFileLongerThanItsEntryIsRemovedWithoutARequestOrReconnect) {
  make_release(5);
  write_text(ci::part_file_path(channel_ / "client", file_sha(kDx)), release_content(kDx) + "tail");
  start_server();
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  const auto tries = server_->requests_for(file_sha(kDx));
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_FALSE(tries[0].range);
  EXPECT_EQ(count_prefix(progress(), "Связь прервалась"), 0u);
  EXPECT_EQ(read_channel(kDx), release_content(kDx));
}

TEST_F(ClientInstall, OlderReleaseIsRefused) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());
  make_release(6);
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Сервер предложил более старый выпуск клиента");
  EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
}

// The release number and the saved manifest are replaced whole, never rewritten in place: a second
// name for the old file (here a hard link outside the channel) keeps the old bytes, and a crash in
// between could never leave an empty number (after which an older release would be taken).
TEST_F(ClientInstall, ReleaseNumberAndSavedManifestAreReplacedNeverRewrittenInPlace) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());
  const fs::path outside = channel_.parent_path() / "outside";
  fs::create_directories(outside);
  for (const char* name : {"client-release-windows-x64", ".quillbrook-client-manifest.json"}) {
    fs::create_hard_link(channel_ / name, outside / name);
  }
  const std::string old_manifest = read_text(outside / ".quillbrook-client-manifest.json");
  make_release(8);
  auto second = install();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_channel("client-release-windows-x64"), "8");
  EXPECT_EQ(read_text(outside / "client-release-windows-x64"), "7");
  EXPECT_EQ(read_text(outside / ".quillbrook-client-manifest.json"), old_manifest);
  EXPECT_NE(read_channel(".quillbrook-client-manifest.json"), old_manifest);
}

TEST_F(ClientInstall, SavedReleaseStandsInWhenTheServerDoesNotAnswer) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());
  const std::string saved = read_channel(".quillbrook-client-manifest.json");

  // A manifest that stalls past the short wait.
  server_->set_script({{{"path", kManifestPath}, {"stall_after", 0}, {"stall_ms", 5000}}});
  clear_progress();
  const auto started = std::chrono::steady_clock::now();
  auto stalled = install();
  ASSERT_TRUE(stalled) << stalled.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_TRUE(contains(progress(), "Сервер обновлений не ответил · проверяю установленный выпуск"));
  EXPECT_EQ(progress().back(), "Установленные ресурсы Minecraft проверены");

  // No server at all, and a part file of a later run: it is kept for the next fetched run.
  const fs::path part = ci::part_file_path(channel_ / "client", std::string(64, 'a'));
  write_text(part, "partial");
  server_->stop();
  clear_progress();
  auto offline = install();
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_TRUE(contains(progress(), "Сервер обновлений не ответил · проверяю установленный выпуск"));
  EXPECT_TRUE(fs::exists(part));
  EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
  EXPECT_EQ(read_channel(".quillbrook-client-manifest.json"), saved);

  // Without a usable saved release the fault ends the run.
  fs::remove(channel_ / ".quillbrook-client-manifest.json");
  auto none = install();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("Не удалось получить выпуск клиента: "), std::string::npos) << none.error();

  start_server({{{"path", kManifestPath}, {"stall_after", 0}, {"stall_ms", 10000}}});
  auto cfg = config();
  cfg.long_manifest_timeout = 600ms;
  auto timed_out = install_with(cfg);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "Сервер выпуска не ответил вовремя");
}

// A full check waits the long time for the manifest even with a saved release standing by, and only
// then lets it stand in.
TEST_F(ClientInstall, FullCheckWaitsTheLongTimeBeforeTheSavedReleaseStandsIn) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());
  server_->set_script({{{"path", kManifestPath}, {"stall_after", 0}, {"stall_ms", 10000}}});
  auto cfg = config();
  cfg.short_manifest_timeout = 100ms;
  cfg.long_manifest_timeout = 1200ms;
  clear_progress();
  const auto started = std::chrono::steady_clock::now();
  auto checked = install_with(cfg, true);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_GE(took, 1200ms);
  EXPECT_TRUE(contains(progress(), "Сервер обновлений не ответил · проверяю установленный выпуск"));
  EXPECT_EQ(progress().back(), "Установленные ресурсы Minecraft проверены");
}

TEST_F(ClientInstall, ManifestThatArrivesBadEndsTheRunEvenWithASavedRelease) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());

  // Signed with another key: never replaced by the saved one.
  const auto other = make_release_key(dir_ / "other-keys");
  const fs::path manifest = dir_ / "manifest.json";
  write_text(manifest, R"({"format":1,"minecraft":"26.3","platform":"windows-x64","version":8,"files":[]})");
  sign_manifest(other, manifest, tree_ / kManifestPath);
  auto bad = install();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Подпись выпуска Quillbrook не прошла проверку");
  EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
}

TEST_F(ClientInstall, ManifestBodyLimit) {
  make_release(7);
  // Exactly 262144 bytes (padded with blanks after the JSON) is accepted.
  start_server({{{"path", kManifestPath}, {"pad_to", 262144}}});
  auto fits = install();
  ASSERT_TRUE(fits) << fits.error();

  // One more byte: too large. With the saved release it stands in; without, the run ends.
  server_->set_script({{{"path", kManifestPath}, {"pad_to", 262145}}});
  clear_progress();
  auto fallback = install();
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_TRUE(contains(progress(), "Сервер обновлений не ответил · проверяю установленный выпуск"));
  fs::remove(channel_ / ".quillbrook-client-manifest.json");
  auto too_large = install();
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "Манифест клиента слишком велик");
}

// Redirects are ordinary answers: a manifest answered 302 is a body that arrived (so it ends the run
// even with a saved release standing by), a file answered 302 is a refusal.
TEST_F(ClientInstall, RedirectsAreNeverFollowed) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());

  server_->set_script({{{"path", kManifestPath}, {"status", 302}}});
  clear_progress();
  auto manifest = install();
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().rfind("Манифест: ", 0), 0u) << manifest.error();
  EXPECT_FALSE(contains(progress(), "Сервер обновлений не ответил · проверяю установленный выпуск"));

  make_release(8, {{kDx, "dx of release 8"}});
  server_->set_script({{{"path", files_url_path(kDx)}, {"status", 302}}});
  auto file = install();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Сервер не отдал файл клиента (HTTP 302 Found)");
  EXPECT_EQ(server_->requests_for(file_sha(kDx)).size(), 1u);
  EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
}

TEST_F(ClientInstall, ForeignProgramsAreQuarantinedInTheSameRunThatMarksTheFolder) {
  make_release(7);
  write_text(channel_ / "client/foreign.exe", "foreign");
  write_text(channel_ / "support/Helper.DLL", "helper");
  write_text(channel_ / "client/readme.txt", "stays");
  start_server();
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(fs::exists(channel_ / "client/foreign.exe"));
  EXPECT_FALSE(fs::exists(channel_ / "support/Helper.DLL"));
  EXPECT_TRUE(fs::exists(channel_ / "client/readme.txt"));
  std::set<std::string> moved;
  for (const auto& e : fs::directory_iterator(channel_ / "quarantine")) {
    const auto name = e.path().filename().string();
    ASSERT_EQ(name.size() > 17 && name[16] == '-', true) << name;
    moved.insert(name.substr(17));
  }
  EXPECT_EQ(moved, (std::set<std::string>{"foreign.exe.quarantined", "Helper.DLL.quarantined"}));
}

// A run dropped while it waits goes no further: nothing after its waiting point runs or reports, what
// was downloaded stays in the part file, and no range or connection outlives it.
TEST_F(ClientInstall, RunDroppedDuringTheManifestGoesNoFurther) {
  make_release(7);
  start_server();
  ASSERT_TRUE(install());
  write_text(channel_ / "client/foreign.exe", "foreign");
  server_->set_script({{{"path", kManifestPath}, {"stall_after", 0}, {"stall_ms", 30000}}});
  const auto before = server_->requests().size();
  auto cfg = config();
  cfg.short_manifest_timeout = 20s;  // the saved release could stand in, but not before the drop
  clear_progress();
  EXPECT_TRUE(install_dropped_when([&] { return server_->requests().size() > before; }, cfg));
  const auto lines = progress();
  EXPECT_FALSE(contains(lines, "Сервер обновлений не ответил · проверяю установленный выпуск"));
  EXPECT_FALSE(contains(lines, "Сверка файлов игры по SHA-256"));
  EXPECT_FALSE(contains(lines, "Установленные ресурсы Minecraft проверены"));
  EXPECT_TRUE(fs::exists(channel_ / "client/foreign.exe"));  // not isolated: the run had stopped
}

TEST_F(ClientInstall, RunDroppedDuringParallelRangesKeepsWhatWasWrittenAndEndsTheRanges) {
  const std::size_t size = 12 * 1024 * 1024;
  make_release(4, {{kGame, pattern_bytes(size, 5)}});
  // The first two ranges come (whatever order the requests arrive in); every other one sends its
  // headers and then nothing.
  const std::string game = files_url_path(kGame);
  start_server({{{"path", game}, {"range_is", "bytes=0-1048575"}},
                {{"path", game}, {"range_is", "bytes=1048576-2097151"}},
                {{"path", game}, {"range", "some"}, {"stall_after", 0}, {"stall_ms", 30000}}});
  auto cfg = config();
  cfg.download.read_timeout = 20s;
  const fs::path part = ci::part_file_path(channel_ / "client", file_sha(kGame));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(install_dropped_when([&] { return fs::exists(part) && fs::file_size(part) == 2u << 20; }, cfg));
  // Ranges left running would hold the runtime until their read limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 2u << 20);
  EXPECT_EQ(read_text(part), release_content(kGame).substr(0, 2u << 20));
  EXPECT_FALSE(fs::exists(channel_ / kGame));
  EXPECT_EQ(count_prefix(progress(), "Связь прервалась"), 0u);
}

TEST_F(ClientInstall, RunDroppedDuringAStreamIsNoInterruption) {
  make_release(5);
  start_server({{{"path", files_url_path(kDx)}, {"stall_after", 30000}, {"stall_ms", 30000}}});
  auto cfg = config();
  cfg.download.read_timeout = 20s;
  const fs::path part = ci::part_file_path(channel_ / "client", file_sha(kDx));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(install_dropped_when([&] { return fs::exists(part) && fs::file_size(part) == 30000u; }, cfg));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 30000u);
  EXPECT_FALSE(fs::exists(channel_ / kDx));
  // Nobody cut the connection: no reconnect is announced or waited for.
  EXPECT_EQ(count_prefix(progress(), "Связь прервалась"), 0u);
  EXPECT_EQ(server_->requests_for(file_sha(kDx)).size(), 1u);
}

class Preparation : public InstallFixture {
 protected:
  // A first release installed with prepared resources of seed "first".
  void install_first() {
    make_release(7);
    start_server();
    EnvGuard seed("PREPARE_STANDIN_SEED", "first");
    auto done = install();
    ASSERT_TRUE(done) << done.error();
    first_prepared_ = read_channel("prepared/26.3/.quillbrook-integrity.json");
    // The next release changes what the resources are built from.
    make_release(8, {{"support/research-lock.json", "{\"lock\":2}"}});
  }
  void expect_first_prepared_back() {
    EXPECT_EQ(read_channel("prepared/26.3/.quillbrook-integrity.json"), first_prepared_);
    EXPECT_EQ(read_channel("client-release-windows-x64"), "7");
    EXPECT_FALSE(fs::exists(channel_ / "prepared/.quillbrook-previous-26.3"));
  }
  std::string first_prepared_;
};

TEST_F(Preparation, FailureTextComesFromTheLastLogLineAndTheSwapRollsBack) {
  install_first();
  struct Case {
    std::string last_line;
    std::string reason;
  };
  const std::string long_line(200, 'z');
  const std::vector<Case> cases = {
      {"ошибка экспорта ресурсов", "ошибка экспорта ресурсов"},
      {"Error: maxJsonLength exceeded", "слишком большой JSON-файл ресурсов Minecraft"},
      {long_line, std::string(180, 'z') + "…"},
  };
  for (const auto& c : cases) {
    EnvGuard mode("PREPARE_STANDIN_MODE", "fail");
    EnvGuard last("PREPARE_STANDIN_LAST_LINE", c.last_line.c_str());
    auto failed = install();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Не удалось подготовить Minecraft: " + c.reason + ". Подробности: logs/prepare.log");
    expect_first_prepared_back();
  }
  // The next good run prepares the new release.
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_channel("client-release-windows-x64"), "8");
  EXPECT_NE(read_channel("prepared/26.3/.quillbrook-integrity.json"), first_prepared_);
}

TEST_F(Preparation, ResultThatFailsTheRecheckRollsBack) {
  install_first();
  EnvGuard mode("PREPARE_STANDIN_MODE", "mismatch");
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Проверка игровых ресурсов после подготовки не прошла; повторите «Проверить клиент».");
  expect_first_prepared_back();
}

TEST_F(Preparation, BrokenOutputLineEndsTheProgramBeforeTheRollback) {
  install_first();
  const fs::path record = dir_ / "prepare-record.json";
  EnvGuard mode("PREPARE_STANDIN_MODE", "non-utf8");
  EnvGuard rec("PREPARE_STANDIN_RECORD", record.c_str());
  const auto started = std::chrono::steady_clock::now();
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(failed.error(), "Журнал подготовки Minecraft: stream did not contain valid UTF-8");
  const auto given = nlohmann::json::parse(read_text(record));
  const pid_t pid = given["pid"].get<pid_t>();
  EXPECT_NE(::kill(pid, 0), 0) << "the preparation program still runs";
  expect_first_prepared_back();
  // What the program was given: the channel folder as its one argument and working folder.
  EXPECT_EQ(given["arguments"], nlohmann::json::array({channel_.string()}));
  EXPECT_EQ(fs::path(given["working_folder"].get<std::string>()), fs::canonical(channel_));
  EXPECT_TRUE(given["stdin_is_null"].get<bool>());
}

TEST_F(Preparation, DroppedInstallKillsTheProgramAndRollsBack) {
  install_first();
  const fs::path record = dir_ / "prepare-record.json";
  EnvGuard mode("PREPARE_STANDIN_MODE", "hang");
  EnvGuard rec("PREPARE_STANDIN_RECORD", record.c_str());
  EXPECT_TRUE(install_dropped_when([&] { return fs::exists(record); }));
  const auto given = nlohmann::json::parse(read_text(record));
  EXPECT_NE(::kill(given["pid"].get<pid_t>(), 0), 0) << "the preparation program still runs";
  expect_first_prepared_back();
}

// A data root given as a relative path: the program runs inside the channel folder, so the folder it
// is told to prepare must still name that folder from there.
TEST_F(Preparation, RelativeChannelFolderIsPreparedInPlace) {
  make_release(7);
  start_server();
  const auto before = fs::current_path();
  fs::current_path(dir_.path());
  const fs::path absolute = channel_;
  channel_ = fs::relative(absolute, dir_.path());
  ASSERT_TRUE(channel_.is_relative());
  auto done = install();
  fs::current_path(before);
  channel_ = absolute;
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(ci::verify_prepared_resources(channel_, true));
  EXPECT_FALSE(fs::exists(channel_ / channel_.lexically_relative(dir_.path())));
}

TEST_F(Preparation, ByteOrderMarkIsDroppedFromProgressAndLog) {
  make_release(7);
  start_server();
  EnvGuard mode("PREPARE_STANDIN_MODE", "bom");
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(contains(progress(), "Загрузка библиотек Minecraft 26.3"));
  const std::string log = read_channel("logs/prepare.log");
  EXPECT_NE(log.find("Загрузка библиотек Minecraft 26.3\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xEF\xBB\xBF"), std::string::npos) << log;
}

}  // namespace
}  // namespace qb::test

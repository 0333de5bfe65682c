// The atomic writer, whole-file helpers, clock and random source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bounded_read.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "util/clock.hpp"
#include "platform/file_io.hpp"
#include "platform/random.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_text;
using test::TempDir;
using test::write_text;

// Runs the file helpers against real files, links and pipes, then checks both the result they
// report and what is left on disk. The file tests work in a TempDir, so listing it shows a stray
// temporary. System failures are matched by error number, and the numbers are the Linux ones. An
// ASSERT that the call failed comes before its error is read. The last two tests cover the clock
// and the random source without touching files.
TEST(UniqueTempPath, BesideTheTargetWithPidAndRandomPart) {
  const fs::path target = "/some/folder/data-location.json";
  const fs::path temp = unique_temp_path(target);
  EXPECT_EQ(temp.parent_path(), target.parent_path());
  const std::string name = temp.filename().string();
  const std::string prefix = ".data-location.json." + std::to_string(platform::process_id()) + "-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  ASSERT_TRUE(name.ends_with(".tmp")) << name;
  // Cuts out what lies between the prefix and the 4 characters of ".tmp". With process id 1234 the
  // prefix has 25 characters and the name 45, so 45 - 25 - 4 leaves 16.
  const std::string random = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  EXPECT_EQ(random.size(), 16u);
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::set<fs::path> seen;
  // Target and process id are the same in all these calls, so only the random part keeps the names
  // apart; a repeat would leave the set below 1000.
  for (int i = 0; i < 1000; ++i) seen.insert(unique_temp_path(target));
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "file.json";
  write_text(target, "old");
  ASSERT_TRUE(write_file_atomic(target, "new content"));
  EXPECT_EQ(read_text(target), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.json"});
}

TEST(AtomicWrite, FailedRenameKeepsTargetAndRemovesTheTemporary) {
  TempDir dir;
  const fs::path target = dir / "target";
  fs::create_directories(target / "inside");  // a non-empty folder can't be replaced by a file
  const auto r = write_file_atomic(target, "bytes");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicWrite, FailedWriteLeavesNothing) {
  TempDir dir;
  // The parent folder is missing and the writer doesn't create it, so there is nowhere to put even
  // a temporary.
  const auto r = write_file_atomic(dir / "missing-folder/target", "bytes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, TheTemporaryIsANewFileNeverOneReachedThroughALink) {
  TempDir dir;
  write_text(dir / "victim", "keep");
  // A write that followed this link would overwrite victim.
  fs::create_symlink(dir / "victim", dir / "planted.tmp");
  write_text(dir / "existing.tmp", "other writer");
  for (const char* name : {"planted.tmp", "existing.tmp"}) {
    SCOPED_TRACE(name);
    const auto r = platform::write_file(dir / name, "bytes", platform::WriteMode::CreateNewAndSync);
    ASSERT_FALSE(r);
    // Error 17 is EEXIST: an exclusive create refuses a taken name, and a symbolic link counts as
    // taken whatever it points to.
    EXPECT_NE(r.error().find("(os error 17)"), std::string::npos) << r.error();
  }
  EXPECT_EQ(read_text(dir / "victim"), "keep");
  EXPECT_EQ(read_text(dir / "existing.tmp"), "other writer");
}

TEST(AtomicWrite, ConcurrentWritersNeverLeaveAPartialFile) {
  TempDir dir;
  const fs::path target = dir / "shared.json";
  constexpr int kWriters = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> contents;
  // Length and letter both differ by writer, from 20000 times 'a' to 26979 times 'h', so a cut or
  // mixed file equals none of the entries.
  for (int w = 0; w < kWriters; ++w) contents.push_back(std::string(20000 + w * 997, static_cast<char>('a' + w)));
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        if (!write_file_atomic(target, contents[w])) torn = true;
        // Another writer may have replaced the target since this thread's write, so any writer's
        // content is accepted as long as it is whole.
        const std::string seen = read_text(target);
        bool whole = false;
        for (const auto& c : contents) whole = whole || seen == c;
        if (!whole) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

TEST(FileIo, ReadWriteAndFolders) {
  TempDir dir;
  ASSERT_TRUE(create_folder_all(dir / "a/b/c"));
  ASSERT_TRUE(create_folder_all(dir / "a/b/c"));  // existing is success
  write_text(dir / "a/file", "x");
  const auto blocked = create_folder_all(dir / "a/file/sub");
  ASSERT_FALSE(blocked);
  // Error 20 is ENOTDIR: a/file is a regular file, so no folder can be made below it.
  EXPECT_NE(blocked.error().find("(os error 20)"), std::string::npos) << blocked.error();

  // The explicit length keeps the zero byte; built from the literal alone, the string would be
  // empty.
  ASSERT_TRUE(write_file(dir / "w", std::string("\0\xFF", 2)));
  EXPECT_EQ(read_file(dir / "w"), std::string("\0\xFF", 2));
  ASSERT_TRUE(write_file(dir / "w", "y"));  // truncates
  EXPECT_EQ(read_file(dir / "w"), "y");
  const auto absent = read_file(dir / "absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "No such file or directory (os error 2)");

  ASSERT_TRUE(platform::write_file(dir / "log", "1\n", platform::WriteMode::Append));
  ASSERT_TRUE(platform::write_file(dir / "log", "2\n", platform::WriteMode::Append));
  EXPECT_EQ(read_text(dir / "log"), "1\n2\n");

  ASSERT_TRUE(rename_replacing(dir / "w", dir / "log"));
  EXPECT_EQ(read_text(dir / "log"), "y");
  EXPECT_FALSE(fs::exists(dir / "w"));
}

TEST(FileIo, ReadOfAFolderOrUnreadableFileFails) {
  // Root can read files whatever their permission bits say, so the check on the secret file needs
  // an ordinary user. If a copy of the test was run for that, its exit code is the whole result
  // here; otherwise the body runs in this process.
  if (const auto copy = test::rerun_unprivileged()) {
    EXPECT_EQ(*copy, 0) << "the unprivileged copy failed";
    return;
  }
  TempDir dir;
  EXPECT_FALSE(read_file(dir.path()));
  write_text(dir / "secret", "x");
  fs::permissions(dir / "secret", fs::perms::none);
  const auto secret = read_file(dir / "secret");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "Permission denied (os error 13)");
}

// What a player or the game could put where the launcher expects one of its files: each is refused
// at once, never waited on and never followed.
TEST(FileIo, OnlyRegularFilesAreReadAndWrittenAndNeverPastTheCap) {
  TempDir dir;
  write_text(dir / "target", "elsewhere");
  fs::create_symlink(dir / "target", dir / "link");
  // Nothing opens the other end, so a plain blocking open of the pipe would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  struct Case {
    const char* name;
    const char* error_part;
  };
  // Error 40 is ELOOP, which open reports for a link it was told not to follow. The pipe and the
  // folder are refused for their file type, with a text of the program's own.
  const Case cases[] = {{"link", "(os error 40)"}, {"fifo", "не обычный файл"}, {"folder", "не обычный файл"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_file(dir / c.name);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    // The link's target has 9 bytes, so a limit of 16 can't be the cause of the refusal.
    const auto tail = platform::read_file_tail(dir / c.name, 16);
    ASSERT_FALSE(tail);
    const auto bounded = platform::read_file_bounded(dir / c.name, 16);
    ASSERT_FALSE(bounded);
    EXPECT_FALSE(bounded.error().not_found);
    EXPECT_NE(bounded.error().text.find(c.error_part), std::string::npos) << bounded.error().text;
    for (const auto mode : {platform::WriteMode::Truncate, platform::WriteMode::Append}) {
      EXPECT_FALSE(platform::write_file(dir / c.name, "x", mode));
    }
  }
  EXPECT_EQ(read_text(dir / "target"), "elsewhere");

  write_text(dir / "ten", "0123456789");
  EXPECT_EQ(read_file(dir / "ten", 10), "0123456789");
  // The cap is inclusive: 10 bytes pass a cap of 10, while a cap of 9 gives an error and no
  // partial content.
  const auto over = read_file(dir / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "файл больше 9 байт");
  const auto tail = platform::read_file_tail(dir / "ten", 4);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->bytes, "6789");
  EXPECT_TRUE(tail->cut);
  // A limit equal to the file's size leaves nothing out, so cut is false.
  EXPECT_FALSE(platform::read_file_tail(dir / "ten", 10)->cut);

  // The bounded read gives what fits and says whether there was more.
  const auto exact = platform::read_file_bounded(dir / "ten", 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes, "0123456789");
  EXPECT_FALSE(exact->too_large);
  const auto cut = platform::read_file_bounded(dir / "ten", 4);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->bytes, "0123");
  EXPECT_TRUE(cut->too_large);
  // A missing parent folder counts as not found too, not only a missing file.
  const auto missing = platform::read_file_bounded(dir / "missing" / "file", 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
}

TEST(Clock, UnixSecondsAndNanosAgree) {
  // Taken before the nanoseconds, so unless the clock is set back its seconds can't be ahead of
  // them.
  const auto s = unix_time_now();
  const auto ns = unix_time_nanos();
  EXPECT_GT(s, 1700000000u);
  EXPECT_LE(s, ns / 1000000000u);
  EXPECT_LE(ns / 1000000000u - s, 2u);
  const std::string text = unix_time_text();
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
  // Nanoseconds since 1970 take 19 digits (1700000000 seconds are 1.7e18 of them) where seconds
  // take 10, so the text must hold nanoseconds.
  EXPECT_GE(text.size(), 19u);
}

TEST(Random, BytesDifferAndHexHasTwiceTheDigits) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(1000).size(), 1000u);
  // Two draws of 256 random bits practically never match by chance.
  EXPECT_NE(random_bytes(32), random_bytes(32));
  const std::string hex = random_hex(8);
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace qb

// Write-back started behind the write position and the flush of a folder's entries.
#include <gtest/gtest.h>

#include <string>

#include "platform/durable_write.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Write-back is only a head start: a file written in uneven pieces, partly resumed, holds exactly
// its bytes after the final flush, whatever the blocks the writer started on the way.
TEST(WriteBehind, WrittenBytesStayExactAcrossBlocksAndResumes) {
  TempDir dir;
  const fs::path path = dir / "part.bin";
  std::string expected;
  for (std::size_t i = 0; expected.size() < 3 * WriteBehind::kBlock + 12345; ++i) {
    expected.push_back(static_cast<char>('a' + i % 23));
  }
  const std::size_t resume_at = WriteBehind::kBlock + 777;
  for (const auto mode : {OutputFile::Mode::Truncate, OutputFile::Mode::Append}) {
    const std::size_t from = mode == OutputFile::Mode::Truncate ? 0 : resume_at;
    const std::size_t to = mode == OutputFile::Mode::Truncate ? resume_at : expected.size();
    auto file = OutputFile::open(path, mode);
    ASSERT_TRUE(file) << file.error();
    WriteBehind write_behind(from);
    for (std::size_t at = from; at < to;) {
      const std::size_t n = std::min<std::size_t>(to - at, 100003);
      ASSERT_TRUE(file->write_all(std::string_view(expected).substr(at, n)));
      at += n;
      write_behind.wrote(*file, at);
    }
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(test::read_text(path), expected);
  start_write_back(OutputFile::open(path, OutputFile::Mode::Append).value(), 0, 0);  // nothing to start
}

TEST(SyncFolder, FlushesFoldersAndNamesWhatFails) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  EXPECT_TRUE(sync_folder(dir.path()));
  const auto missing = sync_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();
  const auto not_folder = sync_folder(dir / "file");
  ASSERT_FALSE(not_folder);
  // ENOTDIR on Linux, ERROR_DIRECTORY on Windows.
  EXPECT_TRUE(not_folder.error().find("os error 20)") != std::string::npos ||
              not_folder.error().find("os error 267)") != std::string::npos)
      << not_folder.error();
}

}  // namespace
}  // namespace qb::platform

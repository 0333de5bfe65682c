// The Linux backend: environment folders, entry kinds without following links, identity, canonical
// paths, system figures and path comparison.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/result_check.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace qb::platform {
namespace {

using test::EnvGuard;
using test::TempDir;
using test::write_text;

// One row of the lookup table: the values the three variables get and the folder expected from
// them. A null pointer leaves a variable unset while "" sets it to an empty value, and the two
// give different results. An expected nullopt means no folder at all, which is not the same as an
// empty path.
struct EnvCase {
  const char* name;
  const char* local_app_data;
  const char* xdg_data_home;
  const char* home;
  std::optional<std::string> expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of EnvCase.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class LocalAppDataMapping : public ::testing::TestWithParam<EnvCase> {};

TEST_P(LocalAppDataMapping, FollowsTheOrderOfSources) {
  const auto& c = GetParam();
  // All three variables are fixed in every case, the null ones included, so a value from the
  // environment the tests run in cannot decide the result.
  EnvGuard local("LOCALAPPDATA", c.local_app_data);
  EnvGuard xdg("XDG_DATA_HOME", c.xdg_data_home);
  EnvGuard home("HOME", c.home);
  const auto got = environment_folder("LOCALAPPDATA");
  if (c.expected) {
    ASSERT_TRUE(got.has_value());
    // Compared as text because path equality goes by component and would let a doubled separator
    // through.
    EXPECT_EQ(got->string(), *c.expected);
  } else {
    // The streamed value is evaluated only when the check fails, that is, when there is a folder
    // to dereference.
    EXPECT_FALSE(got.has_value()) << *got;
  }
}

// The rows go down the order of sources. With LOCALAPPDATA unset and XDG_DATA_HOME set to "share",
// the relative value is passed over and HOME "/h" gives "/h/.local/share". The last argument names
// the cases, so each name must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAppDataMapping,
    ::testing::Values(EnvCase{"local_app_data_wins", "/l", "/x", "/h", "/l"},
                      // Set but empty counts as set.
                      EnvCase{"empty_local_app_data_counts", "", "/x", "/h", ""},
                      EnvCase{"xdg_data_home_next", nullptr, "/x", "/h", "/x"},
                      EnvCase{"empty_xdg_is_unset", nullptr, "", "/h", "/h/.local/share"},
                      EnvCase{"relative_xdg_is_unset", nullptr, "share", "/h", "/h/.local/share"},
                      EnvCase{"home_last", nullptr, nullptr, "/h", "/h/.local/share"},
                      EnvCase{"nothing_set", nullptr, nullptr, nullptr, std::nullopt},
                      EnvCase{"empty_home_is_nothing", nullptr, nullptr, "", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EnvironmentFolder, UserProfileFallsBackToHome) {
  {
    // Both variables are set here, which shows that HOME is only the fallback and does not
    // override USERPROFILE.
    EnvGuard profile("USERPROFILE", "/p");
    EnvGuard home("HOME", "/h");
    EXPECT_EQ(environment_folder("USERPROFILE"), fs::path("/p"));
  }
  {
    EnvGuard profile("USERPROFILE", nullptr);
    EnvGuard home("HOME", "/h");
    EXPECT_EQ(environment_folder("USERPROFILE"), fs::path("/h"));
  }
  {
    EnvGuard profile("USERPROFILE", nullptr);
    EnvGuard home("HOME", nullptr);
    EXPECT_EQ(environment_folder("USERPROFILE"), std::nullopt);
  }
  // A name without a fallback of its own is read as it stands, and HOME does not step in when it
  // is unset.
  EnvGuard other("QB_TEST_OTHER_FOLDER", "/o");
  EXPECT_EQ(environment_folder("QB_TEST_OTHER_FOLDER"), fs::path("/o"));
  EnvGuard unset("QB_TEST_UNSET_FOLDER", nullptr);
  EXPECT_EQ(environment_folder("QB_TEST_UNSET_FOLDER"), std::nullopt);
  EXPECT_EQ(environment_variable("QB_TEST_UNSET_FOLDER"), std::nullopt);
  EnvGuard empty("QB_TEST_EMPTY", "");
  // An empty variable comes back as an empty string, so callers can tell it from an unset one.
  EXPECT_EQ(environment_variable("QB_TEST_EMPTY"), std::string());
}

TEST(EntryKind, RealEntriesWithoutFollowingLinks) {
  TempDir dir;
  write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // An entry that is neither file, folder nor link. Finding its kind must not involve a plain open
  // for reading, which would block because nothing writes to this FIFO.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* rel;
    EntryKind no_follow;
    EntryKind following;
  };
  // Each row is asked both ways. "dangling" shows the difference best: the link itself exists, so
  // it is a Link when not followed, but its target does not, so following it gives Missing.
  const std::vector<Case> cases = {
      {"file", EntryKind::File, EntryKind::File},
      {"folder", EntryKind::Folder, EntryKind::Folder},
      {"link-to-file", EntryKind::Link, EntryKind::File},
      {"link-to-folder", EntryKind::Link, EntryKind::Folder},
      {"dangling", EntryKind::Link, EntryKind::Missing},
      {"fifo", EntryKind::Other, EntryKind::Other},
      {"absent", EntryKind::Missing, EntryKind::Missing},
      {"absent/deeper", EntryKind::Missing, EntryKind::Missing},
      // A file on the way is "not a folder": still the not-found class.
      {"file/below", EntryKind::Missing, EntryKind::Missing},
      // A trailing separator names the same entry: the link itself, not its target.
      {"link-to-folder/", EntryKind::Link, EntryKind::Folder},
      {"link-to-folder//", EntryKind::Link, EntryKind::Folder},
      {"folder/", EntryKind::Folder, EntryKind::Folder},
      // An entry reached through a linked folder is what it is.
      {"link-to-folder/.", EntryKind::Folder, EntryKind::Folder},
  };
  for (const auto& c : cases) {
    const auto nf = entry_kind_no_follow(dir / c.rel);
    // Missing is a value and not an error, so even the absent rows must succeed here. The
    // assertion also guards the dereference below.
    ASSERT_TRUE(nf.has_value()) << c.rel << ": " << nf.error();
    EXPECT_EQ(*nf, c.no_follow) << c.rel;
    const auto f = entry_kind_following(dir / c.rel);
    ASSERT_TRUE(f.has_value()) << c.rel << ": " << f.error();
    EXPECT_EQ(*f, c.following) << c.rel;
  }
}

TEST(EntryKind, AccessDeniedIsAnErrorNotMissing) {
  // Root passes permission checks, so the closed folder would not stop it. When the helper returns
  // a value, the test has already run in an unprivileged copy and 0 means it passed there;
  // otherwise the body runs here.
  if (const auto copy = qb::test::rerun_unprivileged()) {
    EXPECT_EQ(*copy, 0) << "the unprivileged copy failed";
    return;
  }
  TempDir dir;
  write_text(dir / "closed/inner", "x");
  // Without search permission on the folder the entry inside cannot be examined. It does exist, so
  // reporting Missing would be a false answer.
  fs::permissions(dir / "closed", fs::perms::none);
  const auto kind = entry_kind_no_follow(dir / "closed/inner");
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(kind.error(), "Permission denied (os error 13)");
}

TEST(EntryKind, LinkLoopIsAnError) {
  TempDir dir;
  fs::create_symlink(dir / "b", dir / "a");
  fs::create_symlink(dir / "a", dir / "b");
  // Asking about "a" reads only the link itself, so the loop does no harm. "a/x" has to pass
  // through "a" as a folder, goes round a, b, a, and ends in ELOOP, which is 40 on Linux.
  EXPECT_EQ(entry_kind_no_follow(dir / "a"), EntryKind::Link);
  const auto through = entry_kind_no_follow(dir / "a/x");
  ASSERT_FALSE(through.has_value());
  EXPECT_NE(through.error().find("(os error 40)"), std::string::npos) << through.error();
}

TEST(FileIdentity, HardLinksShareItCopiesDoNot) {
  TempDir dir;
  write_text(dir / "a", "same");
  // Same bytes as "a" on purpose: identity belongs to the file on disk, not to its contents.
  write_text(dir / "copy", "same");
  fs::create_hard_link(dir / "a", dir / "hard");
  fs::create_symlink(dir / "a", dir / "soft");
  const auto a = file_identity(dir / "a");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(file_identity(dir / "hard"), a);
  EXPECT_EQ(file_identity(dir / "soft"), a);  // links followed
  EXPECT_NE(file_identity(dir / "copy"), a);
  EXPECT_FALSE(file_identity(dir / "absent"));
}

TEST(CanonicalPath, ResolvesLinksDotsAndRelativeParts) {
  TempDir dir;
  fs::create_directories(dir / "real/sub");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  // The expected value is itself a canonical path, since the temporary folder may lie behind a
  // link and the plain joined path would then differ.
  const auto real = canonical_path(dir / "real/sub");
  ASSERT_TRUE(real.has_value()) << real.error();
  EXPECT_TRUE(real->is_absolute());
  // Step by step: "alias" becomes "real", "." drops out, "sub/.." leads back to "real", and the
  // last "sub" with its doubled separator ends at "real/sub".
  EXPECT_EQ(canonical_path(dir / "alias/./sub/../sub//"), real);
  EXPECT_EQ(qb::test::error_of(canonical_path(dir / "alias/absent")), "No such file or directory (os error 2)");
}

TEST(SystemFigures, MemoryDiskAndVersion) {
  const auto memory = memory_status();
  ASSERT_TRUE(memory.has_value());
  // The floor is 64 MiB, or 67,108,864 bytes, which also catches a wrong unit: 16 GiB reported in
  // KiB would be 16,777,216 and fail.
  EXPECT_GT(memory->total_bytes, 64ull << 20);
  EXPECT_GT(memory->available_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);

  TempDir dir;
  const auto free = free_disk_space(dir.path());
  ASSERT_TRUE(free.has_value()) << free.error();
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(qb::test::error_of(free_disk_space(dir / "absent")), "No such file or directory (os error 2)");

  const auto version = os_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_GE(version->major, 3u);
  const auto description = os_description();
  EXPECT_EQ(description.family, "linux");
  EXPECT_EQ(description.build_label, "Сборка Linux");
  EXPECT_FALSE(description.architecture.empty());
  EXPECT_EQ(process_id(), static_cast<std::uint32_t>(::getpid()));

  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the test binary, so renaming that target means changing this line.
  EXPECT_EQ(exe->filename(), "test_platform");
}

TEST(SamePath, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Paths are compared by their text alone, without asking the disk, so none of these need to
  // exist. "/a/./b/." equals "/a/b" because repeated separators, a trailing one and "." after the
  // start are dropped, while letter case still counts.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", true},
      {"/a//b", "/a/b", true},
      {"/a/./b/.", "/a/b", true},
      {"./a", "./a", true},
      {"./a", "a", false},  // the first "." counts
      {"/a/B", "/a/b", false},
      {"/a/../b", "/b", false},  // no resolution of ".."
      {"/a", "a", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PathText, Utf8AndDisplay) {
  EXPECT_EQ(path_to_utf8("/дом/файл"), std::string("/дом/файл"));
  // The byte 0xFF never occurs in UTF-8. The strict conversion refuses such a path, while the
  // display form puts U+FFFD (EF BF BD) in its place, so display text cannot be relied on to find
  // the file again.
  EXPECT_EQ(path_to_utf8(fs::path("/bad\xFF")), std::nullopt);
  EXPECT_EQ(path_display(fs::path("/bad\xFF")), "/bad\xEF\xBF\xBD");
  EXPECT_EQ(path_from_utf8("/x/y").string(), "/x/y");
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x"));
  EXPECT_FALSE(is_absolute_path(""));
}

TEST(Random, FillsLargeBuffers) {
  // Both buffers start as 1,048,576 zero bytes, so a call that wrote nothing would leave them
  // equal.
  std::vector<unsigned char> a(1 << 20), b(1 << 20);
  fill_random(a.data(), a.size());
  fill_random(b.data(), b.size());
  EXPECT_NE(a, b);
  // An empty request with a null pointer must be accepted and return normally.
  fill_random(nullptr, 0);
}

}  // namespace
}  // namespace qb::platform

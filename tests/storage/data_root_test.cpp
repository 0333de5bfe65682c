// The data root's order of sources, the install-mode marker, channel folders and data-location.json.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "storage/data_root.hpp"
#include "storage/settings.hpp"
#include "support/current_folder.hpp"
#include "support/temp_dir.hpp"

namespace qb::storage {
namespace {

using test::CurrentFolderGuard;
using test::EnvGuard;
using test::IsolatedUser;
using test::read_text;
using test::TempDir;
using test::write_text;

// ---- The order of sources, from hand-built inputs ----------------------------------------------------

struct SourcesCase {
  // Becomes the suffix of the test's name through the generator at the end of the list, so it must
  // be unique and use only letters, digits and underscores.
  const char* name;
  DataRootSources sources;
  std::set<std::string> existing;  // paths whose runtime/client "exists"
  // An empty path is a real expectation here, not a missing value: one case sets the root variable
  // to nothing and wants exactly that back.
  fs::path expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct's bytes.
void PrintTo(const SourcesCase& c, std::ostream* os) { *os << c.name; }

// Builds a case on a shared baseline with a current folder, an executable and a local folder. The
// root variable, preview flag and saved location keep their defaults unless fill sets them, so a
// case states only how it differs.
SourcesCase make(const char* name, std::set<std::string> existing, fs::path expected,
                 void (*fill)(DataRootSources&)) {
  SourcesCase c{name, {}, std::move(existing), std::move(expected)};
  c.sources.temp_folder = "/tmp-folder";
  c.sources.current_folder = fs::path("/cwd");
  c.sources.executable = fs::path("/opt/app/bin/launcher");
  c.sources.local_app_data = fs::path("/local");
  // Runs after the baseline is set, because several cases reset a baseline field; called earlier,
  // those resets would be overwritten.
  fill(c.sources);
  return c;
}

class ResolveOrder : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(ResolveOrder, FirstSourceThatYieldsWins) {
  // A copy, since GetParam returns a const reference and exists has to be assigned. The lambda
  // refers to this copy, so it must outlive the resolve call.
  auto c = GetParam();
  std::vector<std::string> asked;
  c.sources.exists = [&](const fs::path& p) {
    asked.push_back(p.string());
    // Paths are compared as text, so the resolver's spelling counts: for an unreadable current
    // folder the listed path is ./runtime/client, and runtime/client alone would not match.
    return c.existing.contains(p.string());
  };
  EXPECT_EQ(resolve_data_root_from(c.sources), c.expected);
}

// The cases follow the order of precedence: root variable, preview, saved location, current
// folder, the executable's folder, its ancestors, local folder, and the current folder again as
// last resort. For /opt/app/bin/launcher the search climbs through /opt/app/bin, /opt/app, /opt
// and /, so with both /opt/runtime/client and /runtime/client present the answer is /opt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveOrder,
    ::testing::Values(
        make("root_variable_first", {"/cwd/runtime/client"}, "/does/not/exist",
             [](DataRootSources& s) {
               // Wins although the folder is missing and preview, a saved location and a usable
               // current folder are all there: the variable's value is not checked for existence.
               s.quillbrook_root = "/does/not/exist";
               s.preview = true;
               s.data_location = fs::path("/saved");
             }),
        make("empty_root_variable_gives_empty_path", {"/cwd/runtime/client"}, "",
             [](DataRootSources& s) { s.quillbrook_root = ""; }),
        make("preview_uses_local_dev_folder", {"/cwd/runtime/client"}, "/local/QuillbrookDev",
             [](DataRootSources& s) {
               // Preview outranks both the saved location and a current folder that does hold the
               // client folder.
               s.preview = true;
               s.data_location = fs::path("/saved");
             }),
        make("preview_without_local_app_data_is_temp_itself", {"/cwd/runtime/client"}, "/tmp-folder",
             [](DataRootSources& s) {
               // With no local folder, preview gives the temporary folder with no subfolder
               // appended, and still does not turn to the current folder.
               s.preview = true;
               s.local_app_data.reset();
             }),
        make("data_location_before_folders", {"/cwd/runtime/client"}, "/saved",
             [](DataRootSources& s) { s.data_location = fs::path("/saved"); }),
        make("current_folder_before_executable", {"/cwd/runtime/client", "/opt/app/bin/runtime/client"}, "/cwd",
             [](DataRootSources&) {}),
        make("executable_folder", {"/opt/app/bin/runtime/client", "/opt/runtime/client"}, "/opt/app/bin",
             [](DataRootSources&) {}),
        make("nearest_ancestor_of_executable", {"/opt/runtime/client", "/runtime/client"}, "/opt",
             [](DataRootSources&) {}),
        make("drive_root_is_the_last_ancestor", {"/runtime/client"}, "/", [](DataRootSources&) {}),
        make("no_executable_path_skips_that_step", {"/opt/app/bin/runtime/client"}, "/local/Quillbrook",
             [](DataRootSources& s) { s.executable.reset(); }),
        make("local_folder_when_nothing_found", {}, "/local/Quillbrook", [](DataRootSources&) {}),
        make("current_folder_last", {}, "/cwd", [](DataRootSources& s) { s.local_app_data.reset(); }),
        make("unreadable_current_folder_is_dot", {"./runtime/client"}, ".",
             [](DataRootSources& s) { s.current_folder.reset(); }),
        make("unreadable_current_folder_last_is_dot", {}, ".",
             [](DataRootSources& s) {
               // With neither folder known and nothing found, the result is a plain dot rather
               // than an empty path, which is what an empty root variable gives.
               s.current_folder.reset();
               s.local_app_data.reset();
             })),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InstallModeMarker, OnlyTheSevenBytesPreview) {
  EXPECT_TRUE(is_preview_marker_content("preview"));
  // The comparison covers the whole content without trimming: a line end, another letter case, a
  // leading blank, a byte order mark or a mere prefix each make it fail.
  for (std::string_view other : {"preview\n", "preview\r\n", "Preview", " preview", "\xEF\xBB\xBFpreview", "", "prev"}) {
    EXPECT_FALSE(is_preview_marker_content(other)) << other;
  }
  // The test program has no marker beside it.
  EXPECT_FALSE(is_preview_install());
  EXPECT_EQ(install_mode(), InstallMode::PublicInstall);
}

// The test and dev channels sit inside the public folder, so whatever clears or moves that folder
// takes them along. The texts checked below are also the ones the probe reports as the default
// channel.
TEST(ChannelFolder, BelowThePublicFolder) {
  EXPECT_EQ(channel_folder("/r", ReleaseChannel::Public), fs::path("/r/runtime/client"));
  EXPECT_EQ(channel_folder("/r", ReleaseChannel::Test), fs::path("/r/runtime/client/test-channel"));
  EXPECT_EQ(channel_folder("/r", ReleaseChannel::Dev), fs::path("/r/runtime/client/dev-channel"));
  EXPECT_EQ(release_channel_text(ReleaseChannel::Public), "public");
  EXPECT_EQ(release_channel_text(ReleaseChannel::Test), "test");
  EXPECT_EQ(release_channel_text(ReleaseChannel::Dev), "dev");
}

// ---- The real environment, one source at a time -------------------------------------------------

class DataRootEnvironment : public ::testing::Test {
 protected:
  IsolatedUser user;
  TempDir cwd;
  // Built from cwd, so it must be declared after it. Members are destroyed in reverse order, which
  // ends the guard before the folder it was given.
  CurrentFolderGuard in_cwd{cwd.path()};
  fs::path local() const { return user.local_app_data() / "Quillbrook"; }
  // Takes the raw bytes of the file, not a path: callers supply the JSON quotes themselves and can
  // therefore write damaged content too.
  void save_location(std::string_view json) { write_text(local() / "data-location.json", json); }
};

// A client folder and a saved location are both in place, so a resolver that passed over the
// variable would give a visibly different answer.
TEST_F(DataRootEnvironment, RootVariableAsItStands) {
  fs::create_directories(cwd / "runtime/client");
  save_location("\"/saved\"");
  {
    EnvGuard root("QUILLBROOK_ROOT", "/no/such/folder");
    EXPECT_EQ(resolve_data_root(), fs::path("/no/such/folder"));
  }
  {
    // The surrounding blanks are part of the result; the value is not trimmed.
    EnvGuard root("QUILLBROOK_ROOT", " /x ");
    EXPECT_EQ(resolve_data_root(), fs::path(" /x "));
  }
  // Set but empty differs from unset: the result is an empty path, not the saved location.
  EnvGuard root("QUILLBROOK_ROOT", "");
  EXPECT_EQ(resolve_data_root(), fs::path());
}

TEST_F(DataRootEnvironment, SavedLocationBeforeTheCurrentFolder) {
  fs::create_directories(cwd / "runtime/client");
  // JSON white space around the string is skipped, so blank, tab and line end do not become part
  // of the path.
  save_location(" \t\"/saved/root\"\r\n");
  EXPECT_EQ(read_data_location(), fs::path("/saved/root"));
  EXPECT_EQ(resolve_data_root(), fs::path("/saved/root"));
}

TEST_F(DataRootEnvironment, DamagedLocationFallsBackToTheCurrentFolder) {
  fs::create_directories(cwd / "runtime/client");
  // In turn: a relative path, two strings, an object, an unterminated string and an empty file.
  // Each reads as no location at all, and the search goes on to the next source.
  for (std::string_view bad : {"\"relative/root\"", "\"/a\" \"/b\"", "{\"root\":\"/a\"}", "\"/a", ""}) {
    save_location(bad);
    EXPECT_EQ(read_data_location(), std::nullopt) << bad;
    // Compared with fs::current_path() instead of cwd.path(), because the system reports the
    // folder with links resolved and the two spellings can differ.
    EXPECT_EQ(resolve_data_root(), fs::current_path()) << bad;
  }
}

// The check asks only whether the name exists, whatever its type, but it follows links, so a link
// to nothing counts as missing.
TEST_F(DataRootEnvironment, CurrentFolderCountsAFileNamedClientButNotADanglingLink) {
  write_text(cwd / "runtime/client", "not a folder");
  EXPECT_EQ(resolve_data_root(), fs::current_path());
  // Removes only the file; its parent folder runtime stays, and the link created next needs it.
  fs::remove(cwd / "runtime/client");
  fs::create_symlink(cwd / "nowhere", cwd / "runtime/client");
  // Holds only while no folder at or above the test program contains runtime/client, since those
  // are tried before the local folder. The other tests that expect local() rest on the same
  // condition.
  EXPECT_EQ(resolve_data_root(), local());
}

// The local folder is returned as a name only; resolving neither requires it nor checks for it.
TEST_F(DataRootEnvironment, LocalFolderEvenWhenItDoesNotExist) {
  EXPECT_FALSE(fs::exists(local()));
  EXPECT_EQ(local_data_folder(), local());
  EXPECT_EQ(data_location_path(), local() / "data-location.json");
  EXPECT_EQ(resolve_data_root(), local());
}

TEST_F(DataRootEnvironment, WithoutAnyLocalFolderTheCurrentFolder) {
  // All three variables have to go before local_data_folder() reports none; the path of
  // data-location.json and its content are then absent as well.
  EnvGuard local_env("LOCALAPPDATA", nullptr);
  EnvGuard xdg("XDG_DATA_HOME", nullptr);
  EnvGuard home("HOME", nullptr);
  EXPECT_EQ(local_data_folder(), std::nullopt);
  EXPECT_EQ(data_location_path(), std::nullopt);
  EXPECT_EQ(read_data_location(), std::nullopt);
  // The current folder is returned here without holding a client folder, unlike in its earlier
  // place in the order, where it needs one.
  EXPECT_EQ(resolve_data_root(), fs::current_path());
}

// Nothing is cached between calls. The steps climb the order of sources, each new one overriding
// the last: local folder, then current folder, then saved location.
TEST_F(DataRootEnvironment, EveryCallLooksAgain) {
  EXPECT_EQ(resolve_data_root(), local());
  fs::create_directories(cwd / "runtime/client");
  EXPECT_EQ(resolve_data_root(), fs::current_path());
  save_location("\"/later\"");
  EXPECT_EQ(resolve_data_root(), fs::path("/later"));
}

TEST_F(DataRootEnvironment, GameInstanceLockPath) {
  // The fallback is ignored while a local folder is known. Without one it takes that folder's
  // place, and Quillbrook is still appended below it.
  EXPECT_EQ(game_instance_lock_path("/fallback"), local() / "game-instance.lock");
  EnvGuard local_env("LOCALAPPDATA", nullptr);
  EnvGuard xdg("XDG_DATA_HOME", nullptr);
  EnvGuard home("HOME", nullptr);
  EXPECT_EQ(game_instance_lock_path("/fallback"), fs::path("/fallback/Quillbrook/game-instance.lock"));
}

// ---- The install mode and the executable's folders, from a copy of this program --------------------

// Runs only in the copies made below: reports what the data-root functions say there.
TEST(DataRootProbe, Report) {
  const char* out = std::getenv("QB_DATA_ROOT_PROBE_OUT");
  if (out == nullptr) GTEST_SKIP() << "runs only in the copies that the executable-folder tests make";
  // Three parts separated by line feeds, the last one without an end. ExecutableFolder::run()
  // splits them by position, so the order here and there must agree.
  write_text(out, resolve_data_root().string() + "\n" + (is_preview_install() ? "preview" : "public") + "\n" +
                      std::string(release_channel_text(default_settings().release_channel)));
}

// The executable's path is fixed for a running process, so each test starts a copy of this program
// from a folder tree it has laid out and reads back what the copy resolved.
class ExecutableFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tree / "install/bin");
    fs::create_directories(tree / "elsewhere");
    // A hard link keeps /proc/self/exe at the copy's own path (a symbolic link would resolve to the
    // original); fall back to a real copy across file systems.
    const auto self = fs::read_symlink("/proc/self/exe");
    // With an error code a failed link does not throw, which leaves room for the copy below.
    std::error_code ec;
    fs::create_hard_link(self, exe(), ec);
    if (ec) fs::copy_file(self, exe());
  }
  // The depth matters: install/bin is the executable's own folder, install its first ancestor and
  // tree the second, and the tests put client folders at different levels.
  fs::path exe() const { return tree / "install/bin/test_storage"; }

  struct Report {
    fs::path root;
    std::string mode;
    std::string default_channel;
  };
  // Forks, changes folder in the child and executes the copy with only the probe test selected.
  // The test process keeps its own current folder and waits for the report.
  Report run(const fs::path& cwd) {
    const fs::path out = tree / "report.txt";
    // Several tests call this more than once; a report left from the previous run would otherwise
    // pass for the new one if the copy wrote nothing.
    fs::remove(out);
    // Set before the fork so that the child inherits it through execl. It ends with this function,
    // so in the main program the probe keeps skipping itself.
    EnvGuard probe("QB_DATA_ROOT_PROBE_OUT", out.c_str());
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Distinct exit codes show which step failed. _exit leaves without running the parent's exit
      // handlers or flushing output buffers copied by the fork.
      if (::chdir(cwd.c_str()) != 0) ::_exit(3);
      if (!std::freopen("/dev/null", "w", stdout)) ::_exit(4);
      ::execl(exe().c_str(), exe().c_str(), "--gtest_filter=DataRootProbe.Report", nullptr);
      ::_exit(5);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
    const std::string text = read_text(out);
    const auto a = text.find('\n');
    // If the first line feed is missing, a + 1 wraps round to 0 and this search fails too, so the
    // check below returns an empty Report.
    const auto b = text.find('\n', a + 1);
    if (a == std::string::npos || b == std::string::npos) return {};
    // For "/t", "public", "public" joined by line feeds, a is 2 and b is 9, so the mode is the 6
    // characters from position 3.
    return {text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)};
  }
  void marker(std::string_view content) { write_text(tree / "install/bin/.quillbrook-launcher-install-mode", content); }

  IsolatedUser user;
  TempDir tree_dir;
  const fs::path tree = tree_dir.path();
};

// Both install and tree hold the client folder, while install/bin and the current folder do not,
// so the answer shows that the climb stops at the nearest one.
TEST_F(ExecutableFolder, NearestAncestorOfTheExecutableHoldingTheClientFolder) {
  fs::create_directories(tree / "install/runtime/client");
  fs::create_directories(tree / "runtime/client");
  const auto r = run(tree / "elsewhere");
  EXPECT_EQ(r.root, tree / "install");
  EXPECT_EQ(r.mode, "public");
  EXPECT_EQ(r.default_channel, "public");
  // The current folder comes first.
  fs::create_directories(tree / "elsewhere/runtime/client");
  EXPECT_EQ(run(tree / "elsewhere").root, tree / "elsewhere");
}

// Client folders in the current folder and above the executable, plus a saved location in both
// data folders, give every lower source an answer that preview must pass over.
TEST_F(ExecutableFolder, PreviewInstallUsesOnlyTheLocalDevFolder) {
  fs::create_directories(tree / "install/runtime/client");
  fs::create_directories(tree / "elsewhere/runtime/client");
  write_text(user.local_app_data() / "QuillbrookDev/data-location.json", "\"/saved\"");
  write_text(user.local_app_data() / "Quillbrook/data-location.json", "\"/saved\"");
  marker("preview");
  const auto r = run(tree / "elsewhere");
  EXPECT_EQ(r.mode, "preview");
  EXPECT_EQ(r.root, user.local_app_data() / "QuillbrookDev");
  EXPECT_EQ(r.default_channel, "test");
  {
    // The root variable outranks even the preview marker; the copy receives it through the
    // inherited environment.
    EnvGuard root("QUILLBROOK_ROOT", "/chosen/root");
    EXPECT_EQ(run(tree / "elsewhere").root, fs::path("/chosen/root"));
  }
  // Without any local folder: the system temporary folder itself.
  fs::create_directories(tree / "tmp");
  EnvGuard local("LOCALAPPDATA", nullptr);
  EnvGuard home("HOME", nullptr);
  EnvGuard tmp("TMPDIR", (tree / "tmp").c_str());
  EXPECT_EQ(run(tree / "elsewhere").root, tree / "tmp");
}

TEST_F(ExecutableFolder, MarkerMustBeExactlyPreview) {
  fs::create_directories(tree / "install/runtime/client");
  // A marker that does not match behaves like none at all: the mode is public and the root is
  // found above the executable as usual.
  for (std::string_view content : {"preview\n", "Preview", "preview ", ""}) {
    marker(content);
    const auto r = run(tree / "elsewhere");
    EXPECT_EQ(r.mode, "public") << content;
    EXPECT_EQ(r.root, tree / "install") << content;
  }
}

// ---- data-location.json --------------------------------------------------------------------------

TEST(DataLocationFile, ParsesOneAbsoluteJsonString) {
  struct Case {
    std::string bytes;
    std::optional<fs::path> root;
  };
  // White space means blank, tab, carriage return and line feed only, so a form feed is refused.
  // Escapes are decoded: the fourth entry yields an umlaut, one backslash and a plain slash.
  // Relative or empty paths, other JSON types, a second value, a lone surrogate and invalid UTF-8
  // give no location.
  const std::vector<Case> cases = {
      {"\"/data/root\"", fs::path("/data/root")},
      {"\"/data/root\"\n", fs::path("/data/root")},
      {" \t\r\n\"/data/root\" \t\r\n", fs::path("/data/root")},
      {"\"/d\\u00e4t\\\\a\\/x\"", fs::path("/dät\\a/x")},
      {"\"/путь\"", fs::path("/путь")},
      {"\"data/root\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"/a\"\"/b\"", std::nullopt},
      {"\"/a\" x", std::nullopt},
      {"\"/a\"\f", std::nullopt},
      {"\xEF\xBB\xBF\"/a\"", std::nullopt},
      {"[\"/a\"]", std::nullopt},
      {"42", std::nullopt},
      {"null", std::nullopt},
      {"\"/a\\q\"", std::nullopt},
      {"\"/a\\ud800\"", std::nullopt},
      {"\"/a\xFF\"", std::nullopt},
      {"/a", std::nullopt},
      {"\"/a\" // note", std::nullopt},
      // Every system call would stop at the NUL and name "/home" instead.
      {"\"/home\u0000/ann/Games\"", std::nullopt},
      {"\"/a\u0000\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_data_location(c.bytes), c.root) << c.bytes;
}

TEST(DataLocationFile, WriteStoresCompactJsonAndReadsBack) {
  TempDir dir;
  // Neither new nor folder exists yet; the write has to create them.
  const fs::path location = dir / "new/folder/data-location.json";
  ASSERT_TRUE(write_data_location(location, "/Games/Quill \"brook\"\\x"));
  EXPECT_EQ(read_text(location), "\"/Games/Quill \\\"brook\\\"\\\\x\"");
  EXPECT_EQ(parse_data_location(read_text(location)), fs::path("/Games/Quill \"brook\"\\x"));
  ASSERT_TRUE(write_data_location(location, "/Игры"));
  EXPECT_EQ(read_text(location), "\"/Игры\"");
  // Only the file itself is left: no temporary beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(location.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"data-location.json"});
}

TEST(DataLocationFile, InvalidUnicodeRootIsRefusedAndTheFileKept) {
  TempDir dir;
  const fs::path location = dir / "data-location.json";
  write_text(location, "\"/old\"");
  // The byte FF cannot occur in UTF-8, so the path has no JSON form. The refusal must come before
  // the old file is touched.
  const auto r = write_data_location(location, fs::path("/bad\xFF"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_text(location), "\"/old\"");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DataLocationFile, FailureGivesTheSystemText) {
  TempDir dir;
  // A file used as a parent folder makes the system answer "not a directory", number 20 on Linux.
  // Only that number is checked, not the wording before it.
  write_text(dir / "blocker", "a file where a folder should be");
  const auto r = write_data_location(dir / "blocker/data-location.json", "/x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
}

// True only for a complete value: a truncated file does not parse, and a mixture of two writers'
// bytes equals none of the roots.
bool names_one_of(const std::string& bytes, const std::vector<std::string>& roots) {
  const auto root = parse_data_location(bytes);
  return root && std::find(roots.begin(), roots.end(), root->string()) != roots.end();
}

// Writers in several threads and several processes at once: every read sees one whole file, every
// write succeeds (a shared temporary name would make renames fail or put a half-written file in place),
// and no temporary is left over.
TEST(DataLocationFile, ConcurrentWritersNeverShareATemporary) {
  TempDir dir;
  const fs::path location = dir / "data-location.json";
  std::vector<std::string> roots;
  // Each root has its own letter and length, from 4000 times a to 6317 times h, so a partial
  // overwrite cannot look like a valid result.
  for (int i = 0; i < 8; ++i) roots.push_back("/root/" + std::string(4000 + 331 * i, static_cast<char>('a' + i)));
  constexpr int kRounds = 60;

  std::vector<pid_t> children;
  // The processes use roots 0 to 2 and the threads the other five. Forking comes first because a
  // child of a multi-threaded process inherits locks held by threads it does not have.
  for (int p = 0; p < 3; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < kRounds; ++i) {
        // Failures are counted and returned as the exit code, since a GoogleTest expectation
        // failing in the child would not reach the parent's result.
        if (!write_data_location(location, roots[static_cast<std::size_t>(p)])) ++bad;
        if (!names_one_of(read_text(location), roots)) ++bad;
      }
      ::_exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 3; t < roots.size(); ++t) {
    // t is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads through the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!write_data_location(location, roots[t])) ++bad;
        if (!names_one_of(read_text(location), roots)) ++bad;
      }
    });
  }
  // Joining comes before the ASSERT below, which can return early; destroying a thread that is
  // still joinable would terminate the program.
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer process saw a failure";
  }
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(names_one_of(read_text(location), roots));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qb::storage

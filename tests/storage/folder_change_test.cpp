// The player's move of the game folder, the legacy migration and the clean-up after it, over small
// real trees in temporary folders (real symbolic links for the link cases).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/install_folder_data.hpp"
#include "platform/file_copy.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "storage/data_root.hpp"
#include "storage/folder_change.hpp"
#include "storage/link_refusal.hpp"
#include "support/ended_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace qb;
using namespace qb::storage;
using qb::test::names_in;
using qb::test::read_text;
using qb::test::write_text;

namespace {

// Two folders of one test: the current data root and the folder the player picks. data-location.json
// names the current root before the change, so "unchanged" can be told from "switched".
struct Folders {
  // Members are built in the order they are declared, so base has to stay above current and
  // chosen, whose initialisers use it.
  qb::test::IsolatedUser user;
  qb::test::TempDir base;
  fs::path current = base / "current";
  fs::path chosen = base / "chosen";
  // Both helpers add the same runtime/client to a root. That folder is what a change copies and
  // removes; the rest of the root stays where it is.
  fs::path old_client() const { return current / "runtime/client"; }
  fs::path new_client() const { return chosen / "runtime/client"; }

  // Both folders must exist before a change, because a chosen path that is missing is refused. The
  // check is EXPECT_TRUE because the fatal ASSERT form returns from the function, which a
  // constructor does not allow.
  Folders() {
    fs::create_directories(current);
    fs::create_directories(chosen);
    EXPECT_TRUE(write_data_location(*data_location_path(), current));
  }
  // Writes exactly "1" with no line end. In a chosen folder the content matters: a marker holding
  // "true" is refused there, while in the current root the existence of the file is enough.
  void mark(const fs::path& client) const { write_text(client / ".quillbrook-player-data", "1"); }
  // A marked client with the test channel inside it.
  void marked_old_copy() const {
    // The counting copiers below see three files in this tree: the settings, the resources and the
    // game. The marker is not among them, since a change writes it into the copy itself after the
    // last file.
    mark(old_client());
    write_text(old_client() / "profile/launcher-settings.txt", "player_name=Calm_Owl\n");
    write_text(old_client() / "prepared/26.3/tessark-resources.json", "{}");
    write_text(old_client() / "test-channel/client/quillbrook-game.exe", "game");
  }
  // Finds copies that were not renamed into place. A change builds its copy beside the final
  // client folder under a name with this prefix, so a name that is still here means neither the
  // rename nor the clean-up took place.
  std::vector<std::string> staging_leftovers() const {
    std::vector<std::string> out;
    for (const auto& name : names_in(chosen / "runtime")) {
      if (name.starts_with(".quillbrook-copy-")) out.push_back(name);
    }
    return out;
  }
};

// The heading that change_data_root puts before its refusals, so the tests can compare whole
// texts. Success texts come without it, and so do the refusals for a root fixed by the environment
// and for a missing profile.
std::string moved(std::string_view text) { return std::string("Перенос папки: ") + std::string(text); }

// Unchanged is compared with what was read just before the call, not with Folders::current,
// because a setup may have replaced data-location.json. Chosen expects the very path that was
// passed in.
enum class Location { Unchanged, Chosen };

// One row of the table. The rows fill these fields by position, so a new field belongs at the end
// with a default, as copier has, or the existing rows shift.
struct ChangeCase {
  const char* name;
  std::function<void(const Folders&)> setup;
  std::function<fs::path(const Folders&)> chosen;  // empty: Folders::chosen
  bool ok;
  // A function and not a string, since link refusals name a path inside the temporary folder,
  // which exists only once the case runs. An empty result means that just the heading of the error
  // is checked.
  std::function<std::string(const Folders&)> text;
  Location location;
  // Compared with plain existence after the call, so false covers both an old client that was
  // removed and one that the setup never made.
  bool old_client_stays;
  std::optional<std::vector<std::string>> new_client_names;  // none: no new client
  // Left empty, it goes into the options as an empty function and the change still copies files by
  // its own means. The rows that need a growing file or a full disk set it.
  qb::storage::FileCopier copier = {};
};

// The text is copied into a string that the lambda owns. Callers pass the temporary result of
// moved(), and a captured string_view would point at freed memory by the time the case runs.
auto fixed(std::string_view text) {
  return [t = std::string(text)](const Folders&) { return t; };
}

// Copies like the system, but makes the nth file fail (1-based).
qb::storage::FileCopier failing_at(int nth, std::shared_ptr<int> seen = std::make_shared<int>(0)) {
  // The counter sits behind a shared_ptr because a FileCopier is copied when it goes into the
  // options. With a plain captured int each copy would count from its own start.
  return [nth, seen](const fs::path& from, const fs::path& to) -> Result<std::uint64_t> {
    // The increment comes before the comparison. With nth 2 the first file is copied, the second
    // fails without a byte written, and a third, if it were asked for, would be copied again.
    if (++*seen == nth) return fail("Нет места на диске (os error 28)");
    return platform::copy_file_with_attributes(from, to);
  };
}

}  // namespace

TEST(ChangeDataRoot, OutcomesOverSmallTrees) {
  // Written in the order in which names_in returns them, since the lists are compared element by
  // element. The dot of the marker sorts before the letters.
  const std::vector<std::string> marked_names = {".quillbrook-player-data", "prepared", "profile", "test-channel"};
  const std::vector<ChangeCase> cases = {
      {"the current root again through a trailing separator", {},
       [](const Folders& f) { return fs::path(f.current.native() + "/"); }, true, fixed(kFolderAlreadyUsedText),
       Location::Unchanged, false, std::nullopt},
      {"the current root again through a link to it",
       [](const Folders& f) { fs::create_directory_symlink(f.current, f.base / "alias"); },
       [](const Folders& f) { return f.base / "alias"; }, true, fixed(kFolderAlreadyUsedText), Location::Unchanged,
       false, std::nullopt},
      {"the profile folder inside the current game data",
       [](const Folders& f) { f.marked_old_copy(); },
       [](const Folders& f) { return f.old_client() / "profile"; }, false, fixed(moved(kChooseOutsideGameDataText)),
       Location::Unchanged, true, std::nullopt},
      {"inside the current root, outside its runtime folder",
       [](const Folders& f) {
         // The runtime folder made here is what makes elsewhere a valid target, as it lies beside
         // runtime and not in it. The next case picks the same elsewhere in a root without runtime
         // and is refused.
         f.marked_old_copy();
         fs::create_directories(f.current / "elsewhere");
       },
       [](const Folders& f) { return f.current / "elsewhere"; }, true, fixed(kFolderUpdatedText), Location::Chosen,
       false, marked_names},
      {"inside a current root that has no runtime folder",
       [](const Folders& f) { fs::create_directories(f.current / "elsewhere"); },
       [](const Folders& f) { return f.current / "elsewhere"; }, false, fixed(moved(kChooseOutsideGameDataText)),
       Location::Unchanged, false, std::nullopt},
      {"an existing file", [](const Folders& f) { write_text(f.base / "file.txt", "x"); },
       [](const Folders& f) { return f.base / "file.txt"; }, false, fixed(moved(kChooseFolderText)),
       Location::Unchanged, false, std::nullopt},
      {"a path that does not exist", {}, [](const Folders& f) { return f.base / "missing"; }, false,
       fixed(moved("No such file or directory (os error 2)")), Location::Unchanged, false, std::nullopt},
      {"no old copy: only the marker",
       {}, {}, true, fixed(kFolderUpdatedText), Location::Chosen, false,
       std::vector<std::string>{".quillbrook-player-data"}},
      {"a marked old copy is moved whole and removed", [](const Folders& f) { f.marked_old_copy(); }, {}, true,
       fixed(kFolderUpdatedText), Location::Chosen, false, marked_names},
      {"an unmarked old copy: the player entries only, the old folder stays",
       [](const Folders& f) {
         // Without a marker the folder may hold more than player data, so only known entries are
         // taken. Here settings, profile and reports arrive, src stays behind, and the new client
         // gets a marker that the old one never had.
         write_text(f.old_client() / "launcher-settings.txt", "s");
         write_text(f.old_client() / "player-profile/options.txt", "o");
         write_text(f.old_client() / "reports/launcher-events.log", "r");
         write_text(f.old_client() / "src/main.cpp", "project file");
       },
       {}, true, fixed(kFolderMovedKeptText), Location::Chosen, true,
       std::vector<std::string>{".quillbrook-player-data", "launcher-settings.txt", "player-profile", "reports"}},
      // The old marker counts by its existence here: "1" with a line end moves the whole copy.
      {"an old marker holding more than 1 still marks the old copy",
       [](const Folders& f) {
         write_text(f.old_client() / ".quillbrook-player-data", "1\n");
         write_text(f.old_client() / "playtime.txt", "42");
         write_text(f.old_client() / "profile/game/options.txt", "o");
       },
       {}, true, fixed(kFolderUpdatedText), Location::Chosen, false,
       std::vector<std::string>{".quillbrook-player-data", "playtime.txt", "profile"}},
      {"a relative chosen folder is refused before anything is copied",
       [](const Folders& f) { f.marked_old_copy(); },
       [](const Folders& f) { return fs::relative(f.chosen); }, false, fixed(moved(kChooseFolderText)),
       Location::Unchanged, true, std::nullopt},
      {"a marked client in the chosen folder is taken over",
       [](const Folders& f) {
         // The current root has no client in this case, so there is nothing to copy and the marked
         // folder is used as it stands. That is why playtime.txt has to survive.
         f.mark(f.new_client());
         write_text(f.new_client() / "playtime.txt", "7");
       },
       {}, true, fixed(kFolderAdoptedText), Location::Chosen, false,
       std::vector<std::string>{".quillbrook-player-data", "playtime.txt"}},
      {"an unmarked client in the chosen folder",
       [](const Folders& f) { write_text(f.new_client() / "playtime.txt", "7"); }, {}, false,
       fixed(moved(kChosenHoldsGameDataText)), Location::Unchanged, false,
       std::vector<std::string>{"playtime.txt"}},
      {"a chosen marker that is not exactly 1",
       [](const Folders& f) { write_text(f.new_client() / ".quillbrook-player-data", "true"); }, {}, false,
       fixed(moved(kChosenHoldsGameDataText)), Location::Unchanged, false,
       std::vector<std::string>{".quillbrook-player-data"}},
      {"a marked chosen client while the current root has one too",
       [](const Folders& f) {
         // Two marked clients would have to be merged or one of them overwritten. The change
         // refuses, and the chosen client still holds nothing but its marker afterwards.
         f.marked_old_copy();
         f.mark(f.new_client());
       },
       {}, false, fixed(moved(kChosenHoldsGameDataText)), Location::Unchanged, true,
       std::vector<std::string>{".quillbrook-player-data"}},
      {"a link inside the marked old copy",
       [](const Folders& f) {
         f.marked_old_copy();
         write_text(f.base / "foreign/secret.txt", "not the player's");
         // The link sits two levels below the client, so a check of the top entries alone would
         // miss it. One link anywhere in the tree refuses the whole change, and no new client
         // appears.
         fs::create_directory_symlink(f.base / "foreign", f.old_client() / "prepared/26.3/cache");
       },
       {}, false,
       [](const Folders& f) { return moved(link_refusal_text(f.old_client() / "prepared/26.3/cache")); },
       Location::Unchanged, true, std::nullopt},
      {"the current runtime folder is a link",
       [](const Folders& f) {
         // The target gets a client folder, so old_client() exists when looked up through the
         // link. That is why this case expects the old client to stay although current itself
         // holds only a link.
         fs::create_directories(f.base / "elsewhere/client");
         fs::create_directory_symlink(f.base / "elsewhere", f.current / "runtime");
       },
       {}, false, [](const Folders& f) { return moved(link_refusal_text(f.current / "runtime")); },
       Location::Unchanged, true, std::nullopt},
      {"a file that grows while it is copied",
       [](const Folders& f) { f.marked_old_copy(); }, {}, false, fixed(moved(kCopiedSizeChangedText)),
       Location::Unchanged, true, std::nullopt,
       [](const fs::path& from, const fs::path& to) -> Result<std::uint64_t> {
         // The source grows from 2 bytes to 14 just before it is copied, so a size noted earlier
         // no longer matches the bytes that arrive. The change must then refuse and keep the old
         // copy.
         if (from.filename() == "tessark-resources.json") write_text(from, "{\"grown\":true}");
         return platform::copy_file_with_attributes(from, to);
       }},
      {"a copy that fails part-way", [](const Folders& f) { f.marked_old_copy(); }, {}, false,
       fixed(moved("Нет места на диске (os error 28)")), Location::Unchanged, true, std::nullopt, failing_at(2)},
      {"data-location.json cannot be replaced: the new folder is undone",
       [](const Folders& f) {
         f.marked_old_copy();
         // The file has to go first, because a folder of the same name is about to take its place.
         // Replacing a non-empty folder with a file fails, and this stops the change after the
         // copying is done.
         fs::remove(*data_location_path());
         write_text(*data_location_path() / "blocker", "x");  // a non-empty folder in its place
       },
       {}, false, [](const Folders&) { return std::string(); }, Location::Unchanged, true, std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders and a fresh user for every row, so nothing a case leaves behind can help or
    // harm the next one.
    Folders f;
    if (c.setup) c.setup(f);
    const fs::path chosen = c.chosen ? c.chosen(f) : f.chosen;
    // Read after the setup, which may have altered data-location.json. The comparison further down
    // then shows what the change did and not what the setup did.
    const auto location_before = read_data_location();
    TreeCopyOptions options;
    options.copy_file = c.copier;

    const auto outcome = change_data_root(f.current, chosen, options);

    if (c.ok) {
      // A fatal check, because the next line reads the value of the outcome. A failure here ends
      // the whole test and the rows after it do not run; the trace names the row that stopped it.
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, c.text(f));
    } else {
      ASSERT_FALSE(outcome) << *outcome;
      const std::string wanted = c.text(f);
      if (wanted.empty()) {
        // The rest of this message comes from the system and may differ between file systems, so
        // only the heading is pinned down.
        EXPECT_TRUE(outcome.error().starts_with("Перенос папки: ")) << outcome.error();
      } else {
        EXPECT_EQ(outcome.error(), wanted);
      }
    }
    if (c.location == Location::Chosen) {
      EXPECT_EQ(read_data_location(), chosen);
    } else {
      EXPECT_EQ(read_data_location(), location_before);
    }
    // fs::exists follows links, which the case with the linked runtime folder relies on.
    EXPECT_EQ(fs::exists(f.old_client()), c.old_client_stays);
    const fs::path new_client = chosen / "runtime/client";
    if (c.new_client_names) {
      EXPECT_EQ(names_in(new_client), *c.new_client_names);
    } else if (!platform::same_path(new_client, f.old_client())) {
      // Skipped when the picked folder is the current root under another spelling, such as with a
      // trailing separator. Both paths then name one client, and there is no separate new one to
      // look for.
      EXPECT_FALSE(fs::exists(new_client));
    }
    // Holds after success and after failure alike: the staging folder is either renamed into place
    // or removed.
    EXPECT_TRUE(f.staging_leftovers().empty());
  }
}

TEST(ChangeDataRoot, MarkedCopyArrivesWholeAndMarked) {
  Folders f;
  f.marked_old_copy();
  // The table compares only the names at the top of the new client. This test reads the files
  // below them, so a copy that made the folders but lost the contents would show here.
  ASSERT_EQ(change_data_root(f.current, f.chosen), std::string(kFolderUpdatedText));
  EXPECT_EQ(read_text(f.new_client() / ".quillbrook-player-data"), "1");
  EXPECT_EQ(read_text(f.new_client() / "test-channel/client/quillbrook-game.exe"), "game");
  EXPECT_EQ(read_text(f.new_client() / "profile/launcher-settings.txt"), "player_name=Calm_Owl\n");
  EXPECT_TRUE(fs::exists(f.current / "runtime")) << "only runtime/client is removed";
}

TEST(ChangeDataRoot, RefusedWithoutTouchingAnythingWhenTheRootIsFixedOrNoProfileExists) {
  {
    Folders f;
    // The variable names the very root in use, and the change is still refused. What counts is
    // that the root is fixed from outside, since a new data-location.json could not move it.
    qb::test::EnvGuard root("QUILLBROOK_ROOT", f.current.c_str());
    const auto outcome = change_data_root(f.current, f.chosen);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kRootFromEnvironmentText);
  }
  {
    Folders f;
    // These guards must come after Folders, whose constructor needs data_location_path() to give a
    // path. Being declared later, they also end first, before the folders are torn down.
    qb::test::EnvGuard local("LOCALAPPDATA", nullptr), xdg("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
    const auto outcome = change_data_root(f.current, f.chosen);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kNoWindowsProfileText);
    // The refusal comes before any folder is made, so not even an empty runtime is left in the
    // chosen folder.
    EXPECT_TRUE(names_in(f.chosen).empty());
  }
}

TEST(ChangeDataRoot, RefusesAFolderWhoseRuntimeHoldsTheCurrentRoot) {
  Folders f;
  // The current root lies below chosen/runtime, so the usual nesting is turned round: the picked
  // folder holds the root. A new client would land in the same runtime folder that the old root
  // lives in.
  const fs::path inner = f.chosen / "runtime/inner";
  f.mark(inner / "runtime/client");
  const auto outcome = change_data_root(inner, f.chosen);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), moved(kChooseOutsideGameDataText));
  // The root passed in is inner, while data-location.json still names f.current from the
  // constructor. Finding that value unchanged shows that the refusal wrote nothing.
  EXPECT_EQ(read_data_location(), f.current);
  EXPECT_TRUE(fs::exists(inner / "runtime/client/.quillbrook-player-data"));
}

TEST(ChangeDataRoot, AnInterruptedCopyRunsAgainToTheEnd) {
  Folders f;
  f.marked_old_copy();
  // Two files are already in the staging folder when the third fails. Unlike the killed changes
  // further down, this one returns an error and clears up after itself, so chosen/runtime must be
  // empty again.
  const auto first = change_data_root(f.current, f.chosen, {failing_at(3), false});
  ASSERT_FALSE(first);
  EXPECT_EQ(read_data_location(), f.current);
  EXPECT_TRUE(names_in(f.chosen / "runtime").empty());

  // Runs without a failing copier and starts from nothing. This works only because the first run
  // left the old copy whole and no unmarked client in the chosen folder.
  const auto second = change_data_root(f.current, f.chosen);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, kFolderUpdatedText);
  EXPECT_EQ(read_data_location(), f.chosen);
  EXPECT_EQ(read_text(f.new_client() / "test-channel/client/quillbrook-game.exe"), "game");
  EXPECT_FALSE(fs::exists(f.old_client()));
}

namespace {

// What a kill leaves: the change stops where it is, without any of its own clean-up.
struct Killed {};

// Runs a change of the marked old copy that is killed once `files` files are copied; the staging
// folder it leaves.
fs::path killed_change(const Folders& f, int files) {
  auto seen = std::make_shared<int>(0);
  TreeCopyOptions options;
  options.copy_file = [files, seen](const fs::path& from, const fs::path& to) -> Result<std::uint64_t> {
    // The copy is finished before the throw, so the staging folder holds exactly that many whole
    // files. With files at 2 the third is missing; with 3 the tree is complete but has no marker
    // yet.
    auto copied = platform::copy_file_with_attributes(from, to);
    if (++*seen == files) throw Killed{};
    return copied;
  };
  // The exception has to pass right through change_data_root. If anything in the change caught it
  // and turned it into an error, this check would fail and the later steps would test a normal
  // failure instead of a kill.
  EXPECT_THROW((void)change_data_root(f.current, f.chosen, options), Killed);
  const auto left = f.staging_leftovers();
  // Not a fatal check, because the ASSERT forms work only in functions that return void. Instead
  // an empty path goes back to the caller, which stops on it.
  EXPECT_EQ(left.size(), 1u);
  return left.empty() ? fs::path() : f.chosen / "runtime" / left.front();
}

// The record lies beside data-location.json in the user's own folder, not in the chosen one. The
// next start can therefore find it without knowing which folder was picked.
fs::path move_record() { return data_location_path()->parent_path() / kMoveRecordName; }

}  // namespace

// A change killed part-way is recognised at the next start by its record: a partial copy is removed, a
// complete one already in place is finished, and nothing the record does not prove its own is touched.
TEST(ChangeDataRoot, AChangeKilledPartWayIsUndoneOrFinishedAtTheNextStart) {
  struct Case {
    const char* name;
    int files;                                        // copied before the kill (the old copy has 3)
    // Plays what happened between the kill and the next start. It gets the real staging path,
    // whose name is known only once the change has run.
    std::function<void(const Folders&, const fs::path& staging)> after_kill;
    bool finished;                                    // the chosen folder holds the data now
    // The word "staging" stands for that run-time name and is replaced before the comparison.
    // Other names are taken as written.
    std::vector<std::string> runtime_left;            // in the chosen runtime folder afterwards
  };
  // Carries the same prefix as a real staging folder. If the clean-up went by the look of the
  // name, it would delete this one too; only the record may decide.
  const std::string foreign = ".quillbrook-copy-0123456789abcdef";
  const std::vector<Case> cases = {
      {"killed while copying: the partial copy goes", 2, {}, false, {}},
      {"killed between the rename and data-location.json: the change is finished", 3,
       [](const Folders& f, const fs::path& staging) {
         // What the killed change did next: the marker, then the rename into place.
         write_text(staging / ".quillbrook-player-data", "1");
         // A rename keeps the folder's inode number, so the client now in place can still be known
         // as the folder that the record speaks of.
         fs::rename(staging, f.new_client());
       },
       true, {"client"}},
      {"a staging folder the record does not name stays", 2,
       [&](const Folders& f, const fs::path&) { write_text(f.chosen / "runtime" / foreign / "file", "x"); }, false,
       {foreign}},
      {"a folder put in the staging folder's place since stays", 2,
       [](const Folders&, const fs::path& staging) {
         // Made before the old one goes, so that it cannot take over the old one's inode number.
         const fs::path aside = staging.parent_path() / "aside";
         fs::rename(staging, aside);
         // Same name as in the record, but a different folder with someone else's file in it. The
         // name alone must not be enough to have it deleted.
         write_text(staging / "file", "someone else's");
         fs::remove_all(aside);
       },
       false, {"staging"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    f.marked_old_copy();
    const fs::path staging = killed_change(f, c.files);
    ASSERT_FALSE(staging.empty());
    EXPECT_TRUE(fs::exists(move_record()));
    if (c.after_kill) c.after_kill(f, staging);

    // This runs in the very process that made the record and must still treat the change as dead.
    // The test after this one puts the id of another live process into the record and expects the
    // opposite. An empty optional means there is nothing to report.
    EXPECT_EQ(core::refresh_installed_data_root(), std::nullopt);  // the next start

    // The record goes in every case, also where a folder stays behind. Otherwise each later start
    // would take up the same change again.
    EXPECT_FALSE(fs::exists(move_record()));
    std::vector<std::string> expected;
    for (const auto& name : c.runtime_left) expected.push_back(name == "staging" ? staging.filename().string() : name);
    EXPECT_EQ(names_in(f.chosen / "runtime"), expected);
    if (c.finished) {
      EXPECT_EQ(read_data_location(), f.chosen);
      // Finishing includes the last step of a change, the removal of the old copy, and not only
      // the switch of data-location.json.
      EXPECT_FALSE(fs::exists(f.old_client()));
      EXPECT_EQ(read_text(f.new_client() / "test-channel/client/quillbrook-game.exe"), "game");
      // The player's retry: the folder is the data root now.
      EXPECT_EQ(change_data_root(resolve_data_root(), f.chosen), std::string(kFolderAlreadyUsedText));
    } else {
      EXPECT_EQ(read_data_location(), f.current);
      EXPECT_EQ(read_text(f.old_client() / "test-channel/client/quillbrook-game.exe"), "game");
      if (c.runtime_left.empty()) {
        // The player's retry now runs to the end.
        EXPECT_EQ(change_data_root(f.current, f.chosen), std::string(kFolderUpdatedText));
        EXPECT_EQ(read_data_location(), f.chosen);
      }
    }
  }
}

TEST(ChangeDataRoot, TheChangeOfALauncherThatStillRunsIsLeftAlone) {
  Folders f;
  f.marked_old_copy();
  const fs::path staging = killed_change(f, 2);
  // Takes the record as the change wrote it and replaces only the process id. It is otherwise the
  // same kill after two files that the table above sees cleaned up, so the live process alone
  // makes the difference.
  auto record = nlohmann::json::parse(read_text(move_record()));
  platform::ProcessSpec spec;
  spec.program = "/bin/sleep";
  // Long enough to outlast the refresh below. The test does not wait for it to end but kills it.
  spec.arguments = {"30"};
  auto running = platform::spawn_process(spec);
  ASSERT_TRUE(running) << running.error();
  record["pid"] = running->id();
  write_text(move_record(), record.dump());

  EXPECT_EQ(core::refresh_installed_data_root(), std::nullopt);
  // The partial copy belongs to a change that may still be writing to it. Removing the folder or
  // the record now would pull them from under the running launcher.
  EXPECT_TRUE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(move_record()));
  running->kill();
  (void)running->wait();
}

TEST(CopyTreeChecked, RefusesWhatIsNoPlayerFile) {
  qb::test::TempDir dir;
  // Opening a pipe for reading blocks until someone writes to it. The type has to be checked
  // before the open, or this call would hang instead of returning an error.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto pipe = copy_tree_checked(dir / "pipe", dir / "copy");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), kUnsupportedFileTypeText);

  const auto missing = copy_tree_checked(dir / "gone", dir / "copy");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kFileVanishedText);

  // The link leads to the pipe, yet the expected error is the one for links. That shows the entry
  // itself is examined and the link is not followed to what it points at.
  fs::create_symlink(dir / "pipe", dir / "link");
  const auto link = copy_tree_checked(dir / "link", dir / "copy");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), link_refusal_text(dir / "link"));
  // The three calls share one destination, so this single check covers them all: a refusal leaves
  // nothing behind.
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

namespace {

struct LegacyRoot {
  qb::test::TempDir root;
  fs::path legacy = root / "runtime/tessark-test";
  fs::path client = root / "runtime/client";
  fs::path previous = root / "runtime/.quillbrook-previous";
  // Not part of construction, because one case needs a root with no old layout at all. The names
  // matter: player-profile becomes profile/game, the settings and playtime move into profile, and
  // prepared and reports keep their place in the client.
  void fill() const {
    write_text(legacy / "prepared/26.3/tessark-resources.json", "{}");
    write_text(legacy / "player-profile/options.txt", "fov:90");
    write_text(legacy / "launcher-settings.txt", "player_name=Old_Owl\n");
    write_text(legacy / "playtime.txt", "3600");
    write_text(legacy / "reports/launcher-events.log", "{}\n");
  }
};

}  // namespace

TEST(MigrateLegacyLayout, MovesTheOldLayoutIntoTheChannelFolder) {
  LegacyRoot r;
  r.fill();
  ASSERT_TRUE(migrate_legacy_layout(r.root.path()));
  EXPECT_EQ(read_text(r.client / "profile/game/options.txt"), "fov:90");
  EXPECT_EQ(read_text(r.client / "profile/launcher-settings.txt"), "player_name=Old_Owl\n");
  EXPECT_EQ(read_text(r.client / "profile/playtime.txt"), "3600");
  EXPECT_EQ(read_text(r.client / "prepared/26.3/tessark-resources.json"), "{}");
  EXPECT_EQ(read_text(r.client / ".quillbrook-player-data"), "1");
  EXPECT_FALSE(fs::exists(r.legacy));
  // The old folder is renamed, not deleted, so the player's files exist twice until
  // remove_previous_runtime is called as a step of its own.
  EXPECT_TRUE(fs::exists(r.previous / "playtime.txt"));
  EXPECT_EQ(names_in(r.root / "runtime"), (std::vector<std::string>{".quillbrook-previous", "client"}));

  // Only the set-aside folder may go here. The client was filled with copies, so it does not
  // depend on what is deleted.
  remove_previous_runtime(r.root.path());
  EXPECT_FALSE(fs::exists(r.previous));
  EXPECT_TRUE(fs::exists(r.client / "profile/playtime.txt"));
}

TEST(MigrateLegacyLayout, LeavesOtherLayoutsAlone) {
  {
    LegacyRoot r;  // nothing to migrate
    ASSERT_TRUE(migrate_legacy_layout(r.root.path()));
    EXPECT_FALSE(fs::exists(r.client));
  }
  {
    LegacyRoot r;  // a client folder of its own beside the old one
    r.fill();
    // A client that did not come from a migration is left as it is. The call succeeds without
    // merging, adds no marker and keeps the old folder.
    write_text(r.client / "playtime.txt", "1");
    ASSERT_TRUE(migrate_legacy_layout(r.root.path()));
    EXPECT_EQ(names_in(r.client), std::vector<std::string>{"playtime.txt"});
    EXPECT_TRUE(fs::exists(r.legacy));
  }
  {
    LegacyRoot r;  // set aside once, and the old folder is back
    r.fill();
    // An empty folder is enough. The name for setting aside is taken, so the old layout could not
    // be moved there, and the refusal comes before a client is made.
    fs::create_directories(r.previous);
    const auto result = migrate_legacy_layout(r.root.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnfinishedMigrationText);
    EXPECT_FALSE(fs::exists(r.client));
  }
  {
    LegacyRoot r;  // a link among the old entries
    r.fill();
    write_text(r.root / "foreign/file.txt", "x");
    // The real folder has to be removed first, since a link cannot be made under a name that is in
    // use.
    fs::remove_all(r.legacy / "reports");
    fs::create_directory_symlink(r.root / "foreign", r.legacy / "reports");
    const auto result = migrate_legacy_layout(r.root.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), link_refusal_text(r.legacy / "reports"));
    EXPECT_TRUE(fs::exists(r.legacy));
    EXPECT_FALSE(fs::exists(r.client / "reports"));
  }
}

TEST(MigrateLegacyLayout, AStoppedMigrationIsFinishedWithoutOverwriting) {
  LegacyRoot r;
  r.fill();
  // The copy stops at the third file (launcher-settings.txt): prepared and the game profile are across.
  const auto first = migrate_legacy_layout(r.root.path(), {failing_at(3), false});
  ASSERT_FALSE(first);
  // The copier's text comes back as it is; a migration adds no heading as a change of folder does.
  EXPECT_EQ(first.error(), "Нет места на диске (os error 28)");
  EXPECT_TRUE(fs::exists(r.client / "profile/game/options.txt"));
  // The playtime comes after the settings file in the copying order, so it was never reached. The
  // old folder is still complete and can serve the second run.
  EXPECT_FALSE(fs::exists(r.client / "profile/playtime.txt"));
  EXPECT_TRUE(fs::exists(r.legacy));

  // The launcher went on with what was there: the player changed an option meanwhile.
  write_text(r.client / "profile/game/options.txt", "fov:110");

  // The client folder exists here as well, yet the migration must go on. That sets a stopped run
  // apart from a client of its own, which the test above expects to be left alone.
  ASSERT_TRUE(migrate_legacy_layout(r.root.path()));
  // What is already in the client wins over the old layout. Copying the file again would bring
  // back "fov:90" and lose the player's change.
  EXPECT_EQ(read_text(r.client / "profile/game/options.txt"), "fov:110");
  EXPECT_EQ(read_text(r.client / "profile/launcher-settings.txt"), "player_name=Old_Owl\n");
  EXPECT_EQ(read_text(r.client / "profile/playtime.txt"), "3600");
  EXPECT_EQ(read_text(r.client / "reports/launcher-events.log"), "{}\n");
  EXPECT_EQ(read_text(r.client / ".quillbrook-player-data"), "1");
  EXPECT_EQ(names_in(r.root / "runtime"), (std::vector<std::string>{".quillbrook-previous", "client"}));

  ASSERT_TRUE(migrate_legacy_layout(r.root.path())) << "a finished migration stays finished";
  EXPECT_EQ(read_text(r.client / "profile/game/options.txt"), "fov:110");
}

TEST(MigrateLegacyLayout, AFileCutShortWhenTheMigrationStoppedIsCopiedAgainWhole) {
  LegacyRoot r;
  r.fill();
  // The disk fills up in the middle of the third file (launcher-settings.txt): half of it is written.
  auto seen = std::make_shared<int>(0);
  const qb::storage::FileCopier cut_short = [seen](const fs::path& from, const fs::path& to) -> Result<std::uint64_t> {
    if (++*seen != 3) return platform::copy_file_with_attributes(from, to);
    const std::string bytes = read_text(from);
    // The settings line has 20 bytes, so 10 are written: "player_nam". The error is returned only
    // after that, which leaves a damaged file wherever the migration told the copier to write.
    write_text(to, bytes.substr(0, bytes.size() / 2));
    return fail("Нет места на диске (os error 28)");
  };
  ASSERT_FALSE(migrate_legacy_layout(r.root.path(), {cut_short, false}));
  EXPECT_FALSE(fs::exists(r.client / "profile/launcher-settings.txt")) << "a half-written file never takes the name";

  // A second run keeps files that already have their final name. Had the half-written one taken
  // that name, it would be kept as the player's own, so it must be written under another name
  // first.
  ASSERT_TRUE(migrate_legacy_layout(r.root.path()));
  EXPECT_EQ(read_text(r.client / "profile/launcher-settings.txt"), "player_name=Old_Owl\n");
  // The exact list also shows that no temporary file from the stopped run is left beside the
  // finished ones.
  EXPECT_EQ(names_in(r.client / "profile"), (std::vector<std::string>{"game", "launcher-settings.txt", "playtime.txt"}));
}

TEST(RemovePreviousRuntime, NeverFollowsALink) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& foreign)> setup;
    // Speaks of the entry under the set-aside name itself. For a link, gone means that the link
    // was removed while its target stays.
    bool previous_gone;
  };
  const Case cases[] = {
      {"a link inside the set-aside folder",
       [](const fs::path& root, const fs::path& foreign) {
         write_text(root / "runtime/.quillbrook-previous/playtime.txt", "1");
         fs::create_directory_symlink(foreign, root / "runtime/.quillbrook-previous/reports");
       },
       true},
      {"the set-aside folder is itself a link",
       [](const fs::path& root, const fs::path& foreign) {
         fs::create_directories(root / "runtime");
         fs::create_directory_symlink(foreign, root / "runtime/.quillbrook-previous");
       },
       true},
      {"runtime is a link",
       [](const fs::path& root, const fs::path& foreign) {
         // The set-aside folder is real here but is reached only through the linked runtime. It
         // belongs to the foreign tree, so it has to stay, and the case expects false.
         fs::create_directories(foreign / ".quillbrook-previous");
         fs::create_directory_symlink(foreign, root / "runtime");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qb::test::TempDir root, foreign;
    write_text(foreign / "keep.txt", "foreign");
    c.setup(root.path(), foreign.path());
    remove_previous_runtime(root.path());
    EXPECT_EQ(read_text(foreign / "keep.txt"), "foreign");
    std::error_code ec;
    // symlink_status looks at the last name without following it. Plain fs::exists would follow a
    // link there and so could not tell a removed link from one whose target is gone. The error
    // code keeps a missing path from throwing.
    EXPECT_EQ(!fs::exists(fs::symlink_status(root / "runtime/.quillbrook-previous", ec)), c.previous_gone);
  }
}

namespace {

fs::path registration_record(const qb::test::IsolatedUser& user) {
  return user.home() / ".local/share/quillbrook/registration.json";
}

// An install folder holding the launcher and its public channel folder.
void install_folder_at(const fs::path& folder) {
  write_text(folder / "QuillbrookLauncher.exe", "launcher");
  // Made without a marker, so a marker found later can only have come from the adoption.
  fs::create_directories(folder / "runtime/client");
}
// Returns just the path; the caller's TempDir still owns the folder and has to outlive its use.
fs::path install_folder(const qb::test::TempDir& dir) {
  install_folder_at(dir.path());
  return dir.path();
}

}  // namespace

TEST(AdoptInstallFolder, MarksRecordsAndRegistersTheFolder) {
  qb::test::IsolatedUser user;
  qb::test::TempDir dir;
  const fs::path folder = install_folder(dir);
  ASSERT_TRUE(core::adopt_install_folder(folder));
  EXPECT_EQ(read_text(folder / "runtime/client/.quillbrook-player-data"), "1");
  EXPECT_EQ(read_data_location(), folder);
  EXPECT_TRUE(fs::exists(registration_record(user)));
  EXPECT_TRUE(fs::exists(folder / "Uninstall-Quillbrook.exe"));
}

TEST(AdoptInstallFolder, EndsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> setup;
    std::function<std::string(const fs::path& folder)> text;
    // Tells how far the adoption got. The marker comes first, then data-location.json, then the
    // registration, so a missing launcher is noticed only after the location has been written.
    bool location_written;
  };
  const Case cases[] = {
      {"no runtime/client", [](const fs::path& f) { write_text(f / "QuillbrookLauncher.exe", "launcher"); },
       [](const fs::path&) { return std::string("No such file or directory (os error 2)"); }, false},
      {"the marker is a link",
       [](const fs::path& f) {
         install_folder_at(f);
         // The target holds the right content, "1". The marker is refused all the same, because
         // writing it through the link would change a file outside the client folder.
         write_text(f / "elsewhere", "1");
         fs::create_symlink(f / "elsewhere", f / "runtime/client/.quillbrook-player-data");
       },
       [](const fs::path& f) { return link_refusal_text(f / "runtime/client/.quillbrook-player-data"); }, false},
      {"no launcher in the folder", [](const fs::path& f) { fs::create_directories(f / "runtime/client"); },
       [](const fs::path&) { return std::string("Файл лаунчера не найден в выбранной папке."); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qb::test::IsolatedUser user;
    qb::test::TempDir dir;
    c.setup(dir.path());
    const auto adopted = core::adopt_install_folder(dir.path());
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error(), c.text(dir.path()));
    EXPECT_EQ(read_data_location().has_value(), c.location_written);
    EXPECT_FALSE(fs::exists(registration_record(user)));
  }
  {
    qb::test::IsolatedUser user;
    qb::test::TempDir dir;
    // The guards follow IsolatedUser so that they override the environment it sets up.
    qb::test::EnvGuard local("LOCALAPPDATA", nullptr), home("HOME", nullptr);
    const auto adopted = core::adopt_install_folder(install_folder(dir));
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error(), kAdoptNoWindowsProfileText);
    // The missing profile is noticed before the first write, so the folder is not left marked but
    // unrecorded.
    EXPECT_FALSE(fs::exists(dir / "runtime/client/.quillbrook-player-data"));
  }
}

TEST(RefreshInstalledDataRoot, MigratesAndAdoptsTheSavedRoot) {
  {
    qb::test::IsolatedUser user;  // nothing saved
    EXPECT_EQ(core::refresh_installed_data_root(), std::nullopt);
  }
  {
    qb::test::IsolatedUser user;  // an install folder with the old layout
    qb::test::TempDir dir;
    write_text(dir / "QuillbrookLauncher.exe", "launcher");
    // A single old file is enough to start the migration. The refresh then has to run it before
    // the adoption, because the runtime/client that adoption needs does not exist until then.
    write_text(dir / "runtime/tessark-test/playtime.txt", "60");
    ASSERT_TRUE(write_data_location(*data_location_path(), dir.path()));
    EXPECT_EQ(core::refresh_installed_data_root(), std::nullopt);
    EXPECT_EQ(read_text(dir / "runtime/client/profile/playtime.txt"), "60");
    EXPECT_TRUE(fs::exists(registration_record(user)));
  }
  {
    qb::test::IsolatedUser user;  // a data folder without a launcher: migrated only
    qb::test::TempDir dir;
    // A folder under the launcher's name. The name exists but is not a file, so the root does not
    // count as an install folder: no marker, no registration and no error.
    fs::create_directories(dir / "QuillbrookLauncher.exe");
    fs::create_directories(dir / "runtime/client");
    ASSERT_TRUE(write_data_location(*data_location_path(), dir.path()));
    EXPECT_EQ(core::refresh_installed_data_root(), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "runtime/client/.quillbrook-player-data"));
    EXPECT_FALSE(fs::exists(registration_record(user)));
  }
  {
    qb::test::IsolatedUser user;  // an unfinished migration is reported
    qb::test::TempDir dir;
    fs::create_directories(dir / "runtime/tessark-test");
    fs::create_directories(dir / "runtime/.quillbrook-previous");
    ASSERT_TRUE(write_data_location(*data_location_path(), dir.path()));
    EXPECT_EQ(core::refresh_installed_data_root(), std::string(kUnfinishedMigrationText));
  }
}

TEST(RemoveLauncherData, RemovesOnlyTheLaunchersOwnRecordsAndNeverFollowsALink) {
  qb::test::IsolatedUser user;
  qb::test::TempDir dir, foreign;
  const fs::path folder = install_folder(dir);
  ASSERT_TRUE(core::adopt_install_folder(folder));
  const fs::path local = *local_data_folder();
  write_text(local / "account.key", "key");
  write_text(local / "launcher-session.dpapi", "session");
  write_text(local / "game-instance.lock", "lock");
  write_text(local / "java/bin/java", "java");
  write_text(foreign / "keep.txt", "foreign");
  // The link sits inside a folder that is removed with all its contents. The removal has to delete
  // the link itself and must not go down into the foreign folder.
  fs::create_directory_symlink(foreign.path(), local / "java/lib");
  // What killed saves left, and the key that would open them.
  const std::string dead = std::to_string(qb::test::ended_process_id());
  const std::vector<std::string> secrets = {"launcher-session." + dead + ".tmp", "account." + dead + ".tmp",
                                            "quillbrook-data-protection.key"};
  for (const auto& name : secrets) write_text(local / name, "secret");

  // Without the flag only the two records go. They may be removed because both name this folder,
  // as the adoption has just written them.
  core::remove_launcher_data(folder, false);
  EXPECT_FALSE(fs::exists(registration_record(user)));
  EXPECT_FALSE(fs::exists(*data_location_path()));
  EXPECT_TRUE(fs::exists(local / "account.key")) << "account data stays without the flag";
  for (const auto& name : secrets) EXPECT_TRUE(fs::exists(local / name)) << name;

  // The second call finds the records already gone and must still go on to the account data.
  core::remove_launcher_data(folder, true);
  for (const char* gone : {"account.key", "launcher-session.dpapi", "game-instance.lock", "java"}) {
    // Looks at the entry itself, so that a link left under one of these names would be noticed
    // even if its target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(local / gone))) << gone;
  }
  for (const auto& name : secrets) EXPECT_FALSE(fs::exists(local / name)) << name;
  EXPECT_EQ(read_text(foreign / "keep.txt"), "foreign");
}

TEST(RemoveLauncherData, LeavesAnotherFoldersRecordAndALinkedProfileAlone) {
  qb::test::IsolatedUser user;
  qb::test::TempDir dir, other, elsewhere;
  const fs::path folder = install_folder(dir);
  ASSERT_TRUE(core::adopt_install_folder(folder));
  ASSERT_TRUE(write_data_location(*data_location_path(), other.path()));
  // The local data folder itself leads elsewhere.
  const fs::path local = *local_data_folder();
  // The local folder is emptied by moving its entries, because fs::remove deletes only an empty
  // folder. The records stay readable afterwards through the link that takes its place.
  for (const auto& name : names_in(local)) fs::rename(local / name, elsewhere / name);
  fs::remove(local);
  fs::create_directory_symlink(elsewhere.path(), local);
  write_text(elsewhere / "account.key", "key");

  // Asks for the account data as well, so account.key stays only because the local folder is a
  // link, not because the flag was missing.
  core::remove_launcher_data(folder, true);
  EXPECT_TRUE(fs::exists(registration_record(user))) << "registered for another folder";
  EXPECT_EQ(read_data_location(), other.path());
  EXPECT_EQ(read_text(elsewhere / "account.key"), "key");
}

namespace {

// Makes a file immutable (not even root may delete it) for the guard's lifetime; false when the file
// system or the test's privileges do not allow it.
class ImmutableFile {
 public:
  // The path must be in place before flag() runs, since flag() opens it. The result is kept
  // because the destructor may undo only what was really set.
  explicit ImmutableFile(fs::path path) : path_(std::move(path)) { set_ = flag(true); }
  // Without this the file could not be deleted and the temporary folder would stay behind. The
  // guard therefore has to be declared after the folder that holds the file, so that it ends
  // first.
  ~ImmutableFile() {
    if (set_) flag(false);
  }
  bool set() const { return set_; }

 private:
  bool flag(bool on) const {
    // Read-only is needed here: an immutable file cannot be opened for writing, so the call that
    // clears the flag would fail. The ioctl calls work on such a descriptor.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      // Changes one bit and writes the others back as they were read. Flags of 0x80000 become
      // 0x80010 when set and 0x80000 again when cleared.
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  fs::path path_;
  bool set_ = false;
};

}  // namespace

TEST(ChangeDataRoot, AMarkedOldCopyThatCannotBeRemovedWhollyIsSaidToRemain) {
  Folders f;
  f.marked_old_copy();
  write_text(f.old_client() / "reports/launcher-events.log", "{}\n");
  ImmutableFile stuck(f.old_client() / "reports/launcher-events.log");
  // Has to come before the change. With a file that can be deleted the old copy would go
  // completely, and the text expected below would be wrong.
  if (!stuck.set()) GTEST_SKIP() << "immutable files are not available here";
  const auto outcome = change_data_root(f.current, f.chosen);
  // Still a success: the new folder is complete and recorded before the old one is removed, so a
  // failure at that last step changes the text and not the outcome.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kFolderOldCopyLeftText);
  EXPECT_EQ(read_data_location(), f.chosen);
  EXPECT_EQ(read_text(f.new_client() / "reports/launcher-events.log"), "{}\n");
  EXPECT_TRUE(fs::exists(f.old_client() / "reports/launcher-events.log"));
}

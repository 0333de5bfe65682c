// The settings file: the reader's tolerance rules and memory clamp, saving by replacement with the
// refusal of line breaks and the keeping of an unreadable file, and the three validators.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage/player_data.hpp"

#include <functional>

#include "platform/platform.hpp"
#include "storage/event_log.hpp"
#include "storage/settings.hpp"
#include "support/temp_dir.hpp"

namespace qb::storage {
namespace {

using test::EnvGuard;
using test::read_text;
using test::TempDir;
using test::write_text;

// Bytes in one MiB. Physical memory is counted in bytes and the setting in MiB, so the 64-bit type
// matters: 16384 * kMiB is 17179869184, too large for 32 bits.
constexpr std::uint64_t kMiB = 1048576;

// The record expected when nothing is read. Fields not set here keep the initial values of
// LauncherSettings, so a change to those moves the expectations too; the preview flag alters only
// the channel.
LauncherSettings defaults(bool preview = false) {
  LauncherSettings s;
  s.player_name = "Calm_Owl";
  s.server_address = default_server_address();
  s.release_channel = preview ? ReleaseChannel::Test : ReleaseChannel::Public;
  return s;
}

// One input text with the record it must give, written as a change to the defaults so that a case
// names only what differs.
struct ParseCase {
  const char* name;
  std::string text;
  std::function<void(LauncherSettings&)> expect;  // changes from the defaults
  bool preview = false;
  // In bytes; none stands for a failed memory query, after which the cap is 4096 MiB. The 16384
  // MiB used here lies above the default of 4096, so cases that say nothing of memory are not
  // touched by the clamp.
  std::optional<std::uint64_t> total_memory = 16384 * kMiB;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseSettings : public ::testing::TestWithParam<ParseCase> {};

// The whole record is compared, so each case also proves that the other fields stayed as they
// were. A case may hold checks of its own inside expect, as default_server_address does.
TEST_P(ParseSettings, ReadsLikeTheLauncher) {
  const auto& c = GetParam();
  LauncherSettings expected = defaults(c.preview);
  c.expect(expected);
  EXPECT_EQ(parse_settings(c.text, c.preview, c.total_memory), expected);
}

// For texts that must leave the defaults standing: ignored lines, refused values, and values that
// end up equal to the default.
const auto kNoChange = [](LauncherSettings&) {};

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores. A refused number leaves the default of 4096, which is then clamped: "4096 " on a
// 2048 MiB machine gives 2048. Physical memory is rounded down to whole MiB, so one byte less than
// 2048 MiB gives a cap of 2047. The cap itself never drops below 1024, even with 512 MiB. The NUL
// case passes its length, 12 + 6 + 1 + 2 = 21, because a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSettings,
    ::testing::Values(
        ParseCase{"empty_text", "", kNoChange},
        ParseCase{"default_server_address", "", [](auto& s) { EXPECT_EQ(s.server_address, "quillbrook.net:25566"); }},
        // Memory and its clamp (16384 MiB of physical memory unless stated).
        ParseCase{"memory_below_minimum", "memory_mib=512", [](auto& s) { s.memory_mib = 1024; }},
        ParseCase{"memory_above_physical", "memory_mib=999999", [](auto& s) { s.memory_mib = 16384; }},
        ParseCase{"memory_with_blank_falls_back_then_clamps", "memory_mib=4096 ", [](auto& s) { s.memory_mib = 2048; },
                  false, 2048 * kMiB},
        ParseCase{"memory_plus_and_zeros", "memory_mib=+0008192", [](auto& s) { s.memory_mib = 8192; }},
        ParseCase{"memory_negative", "memory_mib=-8192", kNoChange},
        ParseCase{"memory_two_plus", "memory_mib=++8192", kNoChange},
        ParseCase{"memory_plus_alone", "memory_mib=+", kNoChange},
        ParseCase{"memory_empty", "memory_mib=", kNoChange},
        ParseCase{"memory_above_u32", "memory_mib=4294967296", kNoChange},
        ParseCase{"memory_max_u32_on_huge_machine", "memory_mib=4294967295",
                  [](auto& s) { s.memory_mib = 4294967295u; }, false, ~std::uint64_t{0}},
        ParseCase{"memory_query_failed_caps_at_4096", "memory_mib=8192", kNoChange, false, std::nullopt},
        ParseCase{"small_machine_cap_raised_to_1024", "memory_mib=4096", [](auto& s) { s.memory_mib = 1024; },
                  false, 512 * kMiB},
        ParseCase{"partial_mib_cut_off", "memory_mib=9000", [](auto& s) { s.memory_mib = 2047; }, false,
                  2048 * kMiB - 1},
        // Flags: exactly "true".
        ParseCase{"tray_icon_empty_is_false", "show_tray_icon=", [](auto& s) { s.show_tray_icon = false; }},
        ParseCase{"flags_case_sensitive", "hide_to_tray=TRUE\nclose_to_tray= true\nshow_game_console=true",
                  [](auto& s) { s.show_game_console = true; }},
        ParseCase{"all_flags_true", "hide_to_tray=true\nshow_tray_icon=true\nclose_to_tray=true",
                  [](auto& s) {
                    // show_tray_icon is not listed, being true by default.
                    s.hide_to_tray = true;
                    s.close_to_tray = true;
                  }},
        // Texts.
        ParseCase{"empty_player_name_keeps_default", "player_name=", kNoChange},
        ParseCase{"empty_value_keeps_earlier_one", "player_name=Ann\nplayer_name=", [](auto& s) { s.player_name = "Ann"; }},
        ParseCase{"later_line_wins", "player_name=Ann\nplayer_name=Bob", [](auto& s) { s.player_name = "Bob"; }},
        ParseCase{"value_not_trimmed_and_keeps_equals", "server_address= a=b:1 ",
                  [](auto& s) { s.server_address = " a=b:1 "; }},
        ParseCase{"key_must_start_the_line", " player_name=Ann\nPlayer_name=Ann\nplayer_name =Ann", kNoChange},
        ParseCase{"unknown_lines_ignored", "# comment\nfoo=bar\n\n=x\nplayer_name", kNoChange},
        ParseCase{"skin_model_slim", "skin_model=slim", [](auto& s) { s.slim_skin = true; }},
        ParseCase{"skin_model_capital_is_classic", "skin_model=slim\nskin_model=Slim", kNoChange},
        ParseCase{"custom_skin_set", "custom_skin=/skins/my skin.png",
                  [](auto& s) { s.custom_skin = fs::path("/skins/my skin.png"); }},
        ParseCase{"custom_skin_empty_clears", "custom_skin=/a.png\ncustom_skin=", kNoChange},
        // Every system call would stop at the NUL: such a path names no skin.
        ParseCase{"custom_skin_with_nul_names_none", std::string("custom_skin=/a.png\0/b", 21), kNoChange},
        // Channels.
        ParseCase{"channel_dev", "release_channel=dev", [](auto& s) { s.release_channel = ReleaseChannel::Dev; }},
        ParseCase{"channel_unknown_is_public", "release_channel=TEST", kNoChange},
        ParseCase{"public_in_preview", "release_channel=public", [](auto& s) { s.release_channel = ReleaseChannel::Public; },
                  true},
        ParseCase{"no_channel_line_in_preview_is_test", "player_name=Ann", [](auto& s) { s.player_name = "Ann"; }, true},
        ParseCase{"legacy_key_test", "test_channel=true", [](auto& s) { s.release_channel = ReleaseChannel::Test; }},
        ParseCase{"legacy_key_later_wins", "release_channel=dev\ntest_channel=false", kNoChange},
        ParseCase{"release_channel_after_legacy_key", "test_channel=true\nrelease_channel=dev",
                  [](auto& s) { s.release_channel = ReleaseChannel::Dev; }},
        // Line ends and byte-order mark.
        ParseCase{"crlf_lines", "player_name=Ann\r\nskin_model=slim\r\nshow_tray_icon=true\r\n",
                  [](auto& s) {
                    // The CR goes only as part of a CR LF pair. Were it kept, the name would be
                    // "Ann\r", "slim\r" would mean classic and "true\r" would switch the tray icon
                    // off.
                    s.player_name = "Ann";
                    s.slim_skin = true;
                  }},
        ParseCase{"lone_cr_at_end_stays", "player_name=Ann\r", [](auto& s) { s.player_name = "Ann\r"; }},
        ParseCase{"cr_inside_line_stays", "player_name=A\rB\n", [](auto& s) { s.player_name = "A\rB"; }},
        ParseCase{"byte_order_mark_hides_first_line", "\xEF\xBB\xBFplayer_name=Ann\nserver_address=host:1",
                  [](auto& s) { s.server_address = "host:1"; }}),
    [](const auto& p) { return std::string(p.param.name); });

// save_settings, load_settings and current_game_exe_path take no folder, so the fixture steers
// them to a temporary root through the environment, while read_settings is given the same root
// directly.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir root;
  // Must come after root, whose path it reads: members are built in the order of declaration and
  // destroyed in reverse, so the guard ends before the folder does.
  EnvGuard root_env{"QUILLBROOK_ROOT", root.path().c_str()};
  fs::path file() const { return root / "runtime/client/profile/launcher-settings.txt"; }
  fs::path kept() const { return root / "runtime/client/profile/launcher-settings.txt.unreadable"; }
  fs::path log() const { return root / "runtime/client/reports/launcher-events.log"; }
  // Everything in the profile folder, so that a leftover temporary file shows up. Sorted because
  // directory_iterator promises no order; the folder must exist, or the iterator throws.
  std::vector<std::string> profile_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each of the ten saved values differs from its default, so a value lost in writing or reading
  // can't pass for a correct one. Keep it so when adding a setting.
  static LauncherSettings sample() {
    LauncherSettings s = defaults();
    s.player_name = "Ann_2";
    s.server_address = "play.example.org:25565";
    s.slim_skin = true;
    s.custom_skin = fs::path("/home/ann/skins/скин.png");
    s.hide_to_tray = true;
    s.show_tray_icon = false;
    s.close_to_tray = true;
    s.show_game_console = true;
    s.memory_mib = 2048;
    s.release_channel = ReleaseChannel::Dev;
    return s;
  }
};

TEST_F(SettingsFile, NoFileGivesUnclampedDefaults) {
  const auto s = read_settings(root.path());
  EXPECT_EQ(s, defaults());
  // defaults() takes the memory from the struct itself, so the comparison above would hold for any
  // number; this line fixes it at 4096.
  EXPECT_EQ(s.memory_mib, 4096u);
  EXPECT_TRUE(s.show_tray_icon);
  EXPECT_EQ(load_settings(), defaults());
}

// A single byte that is not UTF-8 discards the whole file, including the good name line before it.
// The memory tells the clamp apart: 512 read and clamped would be 1024, not 4096.
TEST_F(SettingsFile, UndecodableFileGivesTheDefaultsWithoutClamp) {
  write_text(file(), "memory_mib=512\nplayer_name=Ann\n\xFF\n");
  EXPECT_EQ(read_settings(root.path()), defaults());
  fs::remove(file());
  // The file had to be removed first, since a folder can't be made where a file stands. Reading a
  // folder fails and must end the same way.
  fs::create_directories(file());
  EXPECT_EQ(read_settings(root.path()), defaults());
}

// Holds on every machine, as the cap is at least 1024 whatever the physical memory.
TEST_F(SettingsFile, ReadableFileIsClamped) {
  write_text(file(), "memory_mib=512\n");
  EXPECT_EQ(read_settings(root.path()).memory_mib, 1024u);
}

TEST_F(SettingsFile, SaveWritesTheTenLinesByReplacement) {
  write_text(file(), "old");
  ASSERT_TRUE(save_settings(sample()));
  EXPECT_EQ(read_text(file()),
            "player_name=Ann_2\nserver_address=play.example.org:25565\nskin_model=slim\n"
            "custom_skin=/home/ann/skins/скин.png\nhide_to_tray=true\nshow_tray_icon=false\nclose_to_tray=true\n"
            "show_game_console=true\nmemory_mib=2048\nrelease_channel=dev\n");
  // The exact listing shows that the temporary file is gone after the save.
  EXPECT_EQ(profile_names(), std::vector<std::string>{"launcher-settings.txt"});
  // "old" holds no known key but is valid text, so it is simply replaced; only a file that can't
  // be read is kept.
  EXPECT_FALSE(fs::exists(kept()));

  // With no skin the line is still written, with an empty value, which the reader takes as no
  // skin.
  LauncherSettings d = defaults();
  ASSERT_TRUE(save_settings(d));
  EXPECT_EQ(read_text(file()),
            "player_name=Calm_Owl\nserver_address=quillbrook.net:25566\nskin_model=classic\ncustom_skin=\n"
            "hide_to_tray=false\nshow_tray_icon=true\nclose_to_tray=false\nshow_game_console=false\n"
            "memory_mib=4096\nrelease_channel=public\n");
}

TEST_F(SettingsFile, SaveThenReadGivesTheSameRecord) {
  auto s = sample();
  ASSERT_TRUE(save_settings(s));
  auto back = read_settings(root.path());
  // The clamp depends on this machine's memory; compare the rest.
  const auto total = platform::memory_status();
  ASSERT_TRUE(total.has_value());
  // The same clamp worked out by hand: a machine of 8192 MiB gives 2048, one of 1536 gives 1536,
  // and one of 512 gives 1024.
  EXPECT_EQ(back.memory_mib, std::min<std::uint64_t>(2048, std::max<std::uint64_t>(total->total_bytes / kMiB, 1024)));
  // The memory has been checked, so it is evened out to let one comparison cover the other fields.
  back.memory_mib = s.memory_mib;
  EXPECT_EQ(back, s);

  // Below the minimum comes back clamped; a skin path that is not valid Unicode comes back with
  // replacement characters.
  s.memory_mib = 100;
  // The replacement has to happen while saving: a raw 0xFF in the file would make all of it
  // unreadable, and the next read would return the defaults.
  s.custom_skin = fs::path("/skins/bad\xFFname.png");
  ASSERT_TRUE(save_settings(s));
  back = read_settings(root.path());
  EXPECT_EQ(back.memory_mib, 1024u);
  EXPECT_EQ(back.custom_skin, fs::path("/skins/bad\xEF\xBF\xBDname.png"));
}

TEST_F(SettingsFile, LineBreaksInValuesAreRefusedAndNothingIsWritten) {
  write_text(file(), "player_name=Keep\n");
  // Written as it is, such a value would split into further lines, and "Ann\nmemory_mib=1" would
  // read back as a name and a memory setting. A CR at the end would merge with the line end into
  // CR LF and vanish on reading.
  const std::vector<std::function<void(LauncherSettings&)>> breakers = {
      [](auto& s) { s.player_name = "Ann\nmemory_mib=1"; },
      [](auto& s) { s.player_name = "Ann\r"; },
      [](auto& s) { s.server_address = "host:1\r\nrelease_channel=dev"; },
      [](auto& s) { s.custom_skin = fs::path("/skins/a\nb.png"); },
      [](auto& s) { s.custom_skin = fs::path("/skins/a\rb.png"); },
  };
  // Starts from fresh defaults each time, so exactly one bad value is responsible for each
  // refusal.
  for (const auto& breaker : breakers) {
    auto s = defaults();
    breaker(s);
    const auto r = save_settings(s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(read_text(file()), "player_name=Keep\n");
    // Neither a temporary file nor a kept copy may appear, since the refusal comes before any
    // change to the folder.
    EXPECT_EQ(profile_names(), std::vector<std::string>{"launcher-settings.txt"});
  }
}

// Only the first save meets the broken file. It moves the bytes aside unchanged and writes a
// readable file, so the two later saves have nothing to keep and must neither overwrite the kept
// copy nor log again.
TEST_F(SettingsFile, UnreadableFileIsKeptBesideAndLoggedOnce) {
  const std::string broken = "player_name=Ann\n\xFF\xFE broken\n";
  write_text(file(), broken);
  ASSERT_TRUE(save_settings(sample()));
  EXPECT_EQ(read_text(kept()), broken);
  EXPECT_EQ(read_settings(root.path()).player_name, "Ann_2");
  ASSERT_TRUE(save_settings(defaults()));
  ASSERT_TRUE(save_settings(sample()));
  EXPECT_EQ(read_text(kept()), broken);
  EXPECT_EQ(profile_names(), (std::vector<std::string>{"launcher-settings.txt", "launcher-settings.txt.unreadable"}));

  const std::string log_text = read_text(log());
  // Each event is one line, so the count of line ends is the count of events.
  ASSERT_EQ(std::count(log_text.begin(), log_text.end(), '\n'), 1) << log_text;
  EXPECT_NE(log_text.find("launcher-settings.txt.unreadable"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("\"event\":\"launcher_error\""), std::string::npos) << log_text;
}

// A folder at the file's path is moved aside with its contents, as an unreadable file would be.
TEST_F(SettingsFile, FolderInThePlaceOfTheFileIsKeptToo) {
  write_text(file() / "inside", "x");
  ASSERT_TRUE(save_settings(sample()));
  EXPECT_EQ(read_text(kept() / "inside"), "x");
  EXPECT_EQ(read_settings(root.path()), [] {
    auto s = sample();
    // The memory read back depends on this machine, so the expected value goes through the same
    // clamp as in the reader.
    s.memory_mib = std::min<std::uint32_t>(2048, static_cast<std::uint32_t>(
                                                     std::max<std::uint64_t>(platform::memory_status()->total_bytes / kMiB, 1024)));
    return s;
  }());
}

// Keeping the old content comes before writing the new: when the first step fails, the save stops,
// the original bytes stay in place and no event is logged.
TEST_F(SettingsFile, UnreadableFileThatCannotBeKeptFailsTheSave) {
  const std::string broken = "\xFF";
  write_text(file(), broken);
  write_text(kept() / "occupied", "x");  // a non-empty folder: the file can't be renamed onto it
  const auto r = save_settings(sample());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_EQ(read_text(file()), broken);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(SettingsFile, SaveFailureGivesTheSystemText) {
  // The profile folder would have to be created below this file, which Linux refuses with ENOTDIR,
  // number 20.
  write_text(root / "runtime/client", "a file where the folder should be");
  const auto r = save_settings(sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(SettingsFile, TemporaryNameCarriesTheProcessIdAndIsNeverFollowed) {
  // The save runs in this same process, so the test can work out the name it will use.
  const fs::path temp = file().parent_path() / ("launcher-settings-" + std::to_string(platform::process_id()) + ".tmp");
  // A link planted at the name is removed as a link; the file it names is left alone.
  write_text(root / "victim", "keep");
  // Nothing has made the profile folder yet, and the link needs it.
  fs::create_directories(temp.parent_path());
  fs::create_symlink(root / "victim", temp);
  ASSERT_TRUE(save_settings(sample()));
  EXPECT_EQ(read_text(root / "victim"), "keep");
  // symlink_status looks at the name itself; a plain exists would follow a link and miss a
  // dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  EXPECT_EQ(read_settings(root.path()).player_name, sample().player_name);

  // Something at the name that can't be removed fails the save with its text, before the target.
  fs::remove(file());
  // This makes the temporary name a folder with something in it, which can't be removed as a
  // single entry: ENOTEMPTY, number 39 on Linux.
  write_text(temp / "inside", "x");
  const auto r = save_settings(sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Directory not empty (os error 39)");
  // The file was removed above so that its absence here proves the save stopped before touching
  // the target.
  EXPECT_FALSE(fs::exists(file()));
}

// A named pipe where one of the launcher's small files should be once hung every reader for ever;
// now it reads as no file, at once.
TEST_F(SettingsFile, APipeInPlaceOfALocalFileReadsAsNoFile) {
  test::IsolatedUser user;
  // Set again after the isolated user, so that the save and the reads below work in this root
  // whatever that helper did to the environment.
  const EnvGuard root_again("QUILLBROOK_ROOT", root.path().c_str());
  const fs::path marker = root / "runtime/client/test-channel" / kPlayerDataMarkerName;
  const fs::path location = user.local_app_data() / "Quillbrook/data-location.json";
  for (const fs::path& pipe : {file(), marker, location}) {
    fs::create_directories(pipe.parent_path());
    // Opening a pipe to read blocks until someone opens it to write, and nobody does here; a
    // reader that lacks the check would hang this test, not fail it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }
  EXPECT_EQ(read_settings(root.path()).player_name, defaults().player_name);
  EXPECT_FALSE(has_player_data_marker(marker.parent_path()));
  EXPECT_FALSE(read_data_location());
  // The save keeps the pipe aside as an unreadable settings file and writes a real one.
  ASSERT_TRUE(save_settings(sample()));
  EXPECT_EQ(read_settings(root.path()).player_name, sample().player_name);
}

// With no settings file the channel is public. Saving the test channel moves the path to a folder
// of its own; the function takes no record, so it must read the saved file on each call.
TEST_F(SettingsFile, CurrentGameExePathFollowsTheSavedChannel) {
  EXPECT_EQ(current_game_exe_path(), root / "runtime/client/client/quillbrook-game.exe");
  auto s = defaults();
  s.release_channel = ReleaseChannel::Test;
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(current_game_exe_path(), root / "runtime/client/test-channel/client/quillbrook-game.exe");
}

TEST(Validators, PlayerName) {
  // The longest name here has exactly 16 characters; the refused one that ends in "e" has 17.
  for (std::string_view ok : {"Ann", "abc", "A_1_b_2_c_3_d_4_", "___", "0123456789"}) {
    EXPECT_TRUE(validate_player_name(ok)) << ok;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal. Without it "ann\0x" would end at the NUL and
  // be the valid name "ann".
  for (std::string_view bad : {""sv, "ab"sv, "A_1_b_2_c_3_d_4_e"sv, "an n"sv, "an-n"sv, "Аня"sv, "ann\n"sv, "ann."sv, "ann\0x"sv}) {
    const auto r = validate_player_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "ник должен содержать 3–16 символов: латинские буквы, цифры или _");
  }
}

TEST(Validators, ServerHost) {
  // Only the characters are judged, not whether the name could exist: "..." and an underscore
  // pass.
  for (std::string_view ok : {"play-1.example.org", "10.0.0.5", "a", "host_name", "..."}) {
    EXPECT_TRUE(validate_server_host(ok)) << ok;
  }
  // Brackets, colons and slashes are refused, so an IPv6 address or a host with its port attached
  // does not pass; the port has a validator of its own.
  for (std::string_view bad : {"", "[::1]", "a b", "host:1", "хост.рф", "a/b"}) {
    const auto r = validate_server_host(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "проверьте IP или доменное имя сервера");
  }
}

TEST(Validators, ServerPort) {
  // The value counts and not the spelling: one plus and any leading zeros are allowed, so
  // "+00065535" is 65535 and passes.
  for (std::string_view ok : {"25565", "+80", "0080", "1", "65535", "+00065535"}) {
    EXPECT_TRUE(validate_server_port(ok)) << ok;
  }
  // "000" is refused because its value is 0. The last entry is beyond 64 bits, so overflow must be
  // refused and not wrap round into the valid range.
  for (std::string_view bad : {"0", "000", "65536", "-1", "", "+", "++80", " 80", "80 ", "8 0", "99999999999999999999"}) {
    const auto r = validate_server_port(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "порт сервера должен быть числом от 1 до 65535");
  }
}

}  // namespace
}  // namespace qb::storage

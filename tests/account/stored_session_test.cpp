// The stored session and the old account key on disk: the file formats and caps, the user's data
// protection (other entropy, another user's key, a changed byte), the protection key file, deletion.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "account/account_key.hpp"
#include "account/stored_session.hpp"
#include "platform/data_protection.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using qb::account::AccountsConfig;
using qb::account::StoredSession;
using qb::test::read_text;
using qb::test::write_text;

// 43 characters is a length that loads; PlaintextRules shows that 42 is refused.
const std::string token(43, 'a');
// These messages are compared whole, so a change of wording in the program has to be made here
// too.
const std::string bad_key_file = "Некорректный файл ключа Quillbrook";
const std::string no_key = "Аккаунт Quillbrook не настроен. Нужен персональный ключ доступа.";
const std::string unreadable_key =
    "Windows не смогла прочитать или защитить ключ Quillbrook. Проверьте профиль Windows и адрес службы аккаунтов.";

// Only the base address is set and the rest keeps its defaults. Two configurations made here
// therefore differ in nothing but the address, which is what the entropy tests need.
AccountsConfig config_for(const std::string& base) {
  AccountsConfig c;
  c.base_url = base;
  return c;
}

// Google Test builds a new fixture for each test, so each starts with its own isolated user and an
// empty data folder. The paths are worked out from that user on each call.
class StoredSessionTest : public ::testing::Test {
 protected:
  qb::test::IsolatedUser user;
  AccountsConfig config = config_for("https://accounts.test");
  fs::path folder() const { return user.local_app_data() / "Quillbrook"; }
  fs::path session_file() const { return folder() / "launcher-session.dpapi"; }
  fs::path key_file() const { return folder() / "account.key"; }
  // Ten minutes ahead of the clock, so the session is still valid when a test loads it back.
  StoredSession fresh() const { return {"Steve_01", token, qb::unix_time_now() + 600}; }
};

TEST_F(StoredSessionTest, SavedSessionLoadsBackAndLeavesOnlyTheFileAndTheUserKey) {
  const StoredSession session = fresh();
  ASSERT_TRUE(qb::account::save_session(session, config));
  EXPECT_EQ(qb::account::load_saved_session(config), session);
  // The whole listing is compared, so a leftover temporary file would fail here as well.
  EXPECT_EQ(qb::test::names_in(folder()),
            (std::vector<std::string>{"launcher-session.dpapi", "quillbrook-data-protection.key"}));
  // The file is protected: neither the name nor the token stands in it.
  const std::string bytes = read_text(session_file());
  EXPECT_EQ(bytes.find("Steve_01"), std::string::npos);
  EXPECT_EQ(bytes.find(token), std::string::npos);

  // The word struct is needed because the function stat has the same name.
  struct stat st {};
  ASSERT_EQ(::stat((folder() / "quillbrook-data-protection.key").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. Owner-only matters: a key file
  // that its group can read is refused in a later test.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

// The stored form has no spaces, and its keys stand in alphabetical order: expires, name, token.
// The last raw literal in the expected text is just a closing quote and brace.
TEST_F(StoredSessionTest, PlaintextIsCompactWithSortedKeys) {
  EXPECT_EQ(qb::account::session_plaintext({"Steve_01", token, 1700000000}),
            R"({"expires":1700000000,"name":"Steve_01","token":")" + token + R"("})");
}

TEST_F(StoredSessionTest, PlaintextRules) {
  // The time is passed in, so the expiry cases stand exactly on the boundary and do not depend on
  // the clock.
  const std::uint64_t now = 1000;
  struct Case {
    std::string plaintext;
    bool loads;
  };
  // The expiry goes in without quotes, so a case can supply a negative number, a fraction or a
  // quoted string as raw JSON.
  auto with = [](const std::string& name, const std::string& tok, const std::string& expires) {
    return R"({"expires":)" + expires + R"(,"name":")" + name + R"(","token":")" + tok + R"("})";
  };
  // Names run from 3 to 16 letters, digits or underscores, and the expiry must be a whole number
  // greater than now: 1001 loads at 1000, while 1000 does not. The token ending in "+" has the
  // full 43 characters, so it is the character that is refused and not the length.
  const std::vector<Case> cases = {
      {with("Steve_01", token, "1001"), true},
      {with("Steve_01", token, "1000"), false},  // expires now: already over
      {with("abc", token, "2000"), true},
      {with("ab", token, "2000"), false},
      {with(std::string(16, 'n'), token, "2000"), true},
      {with(std::string(17, 'n'), token, "2000"), false},
      {with("Steve-01", token, "2000"), false},
      {with("Steve_01", std::string(42, 'a'), "2000"), false},
      {with("Steve_01", std::string(42, 'a') + "+", "2000"), false},
      {with("Steve_01", token, "-1"), false},
      {with("Steve_01", token, "1500.5"), false},
      {with("Steve_01", token, "\"2000\""), false},
      {R"({"name":"Steve_01","token":")" + token + R"("})", false},
      {"[1,2]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qb::account::parse_session_plaintext(c.plaintext, now).has_value(), c.loads) << c.plaintext;
  }
}

TEST_F(StoredSessionTest, SessionFileCapIsOnTheRead) {
  // A real save first puts the folder and the protection key in place, so the refusals below come
  // from the file's content and not from a missing key.
  ASSERT_TRUE(qb::account::save_session(fresh(), config));
  // 8192 bytes are still read and then fail as protected data, with another message. One byte more
  // gives the message for a bad file, which shows where the cap lies.
  write_text(session_file(), std::string(8192, 'x'));
  auto at_cap = qb::account::read_session_file("https://accounts.test/");
  ASSERT_FALSE(at_cap);
  EXPECT_NE(at_cap.error(), "Некорректный файл сессии Quillbrook");  // read, then refused as data
  write_text(session_file(), std::string(8193, 'x'));
  auto over = qb::account::read_session_file("https://accounts.test/");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Некорректный файл сессии Quillbrook");
}

TEST_F(StoredSessionTest, OtherEntropyAnotherUserOrAChangedByteIsRefused) {
  ASSERT_TRUE(qb::account::save_session(fresh(), config));
  // Same file and same user key, but another base address: the address is part of the protection,
  // so a session saved for one service cannot be opened for another.
  EXPECT_FALSE(qb::account::load_saved_session(config_for("https://other.test")));

  const std::string blob = read_text(session_file());
  // The first byte, one near the start, the middle and the last, so that damage is tried across
  // the whole blob.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, blob.size() / 2, blob.size() - 1}) {
    std::string changed = blob;
    // Flips the lowest bit, which is sure to change the byte whatever its value was.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    write_text(session_file(), changed);
    EXPECT_FALSE(qb::account::load_saved_session(config)) << "byte " << at;
  }
  // The original bytes load again, so the refusals above came from the changed byte and not from
  // harm done to the key by a failed load.
  write_text(session_file(), blob);
  ASSERT_TRUE(qb::account::load_saved_session(config));

  // From here on the library works for this second user, while session_file() still points into
  // the first user's folder. The blob's path is therefore built from other.
  qb::test::IsolatedUser other;
  // Without this save the load below could fail simply because the second user has no key yet. The
  // load itself uses the original address, so the entropy fits and only the key differs.
  ASSERT_TRUE(qb::account::save_session(fresh(), config_for("https://elsewhere.test")));  // that user's own key
  write_text(other.local_app_data() / "Quillbrook/launcher-session.dpapi", blob);
  EXPECT_FALSE(qb::account::load_saved_session(config));
}

TEST_F(StoredSessionTest, ProtectionKeyFileIsNeverRewrittenAndMustBeTheOwnersAlone) {
  // The first use creates the key file; the second one below has to reuse it.
  auto first = qb::platform::protect_user_data("data", "e");
  ASSERT_TRUE(first);
  const fs::path key = folder() / "quillbrook-data-protection.key";
  const std::string bytes = read_text(key);
  ASSERT_TRUE(qb::platform::protect_user_data("more", "e"));
  EXPECT_EQ(read_text(key), bytes);
  // Data protected before the second call still opens. A replaced key would have made it
  // unreadable.
  EXPECT_EQ(qb::platform::unprotect_user_data(*first, "e").value_or(""), "data");

  // Adds read access for the group, giving mode 0640. Both directions must then refuse the key.
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(qb::platform::unprotect_user_data(*first, "e"));
  EXPECT_FALSE(qb::platform::protect_user_data("data", "e"));
  EXPECT_EQ(read_text(key), bytes);  // refused, not replaced

  fs::remove(key);
  write_text(folder() / "elsewhere.key", bytes);
  // The link leads to the very same key bytes, yet it is refused.
  fs::create_symlink(folder() / "elsewhere.key", key);
  EXPECT_FALSE(qb::platform::unprotect_user_data(*first, "e"));

  // A pipe in its place is refused at once, never waited on.
  fs::remove(key);
  // The mode is the accepted 0600, so it is the kind of file that gets refused. A plain blocking
  // open for reading would hang here until some writer came.
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  EXPECT_FALSE(qb::platform::unprotect_user_data(*first, "e"));
  EXPECT_FALSE(qb::platform::protect_user_data("data", "e"));
}

TEST_F(StoredSessionTest, DeleteReportsWhatItCannotRemove) {
  EXPECT_TRUE(qb::account::delete_session_file());  // nothing there
  ASSERT_TRUE(qb::account::save_session(fresh(), config));
  EXPECT_TRUE(qb::account::delete_session_file());
  EXPECT_FALSE(fs::exists(session_file()));
  write_text(session_file() / "inside", "x");  // a folder in its place cannot be removed as a file
  auto failed = qb::account::delete_session_file();
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  // The same obstacle met one level up: the error of the delete is passed on behind a prefix of
  // its own.
  auto forgotten = qb::account::forget_saved_session();
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "Не удалось удалить сохранённую сессию: " + failed.error());
}

TEST_F(StoredSessionTest, SaveFailureNamesItself) {
  // A plain file at the folder's path keeps the folder from being created, so the save fails
  // before any session file exists.
  write_text(user.local_app_data() / "Quillbrook", "a file where the folder belongs");
  auto saved = qb::account::save_session(fresh(), config);
  ASSERT_FALSE(saved);
  // Only the prefix is fixed; what follows describes the underlying failure.
  EXPECT_TRUE(saved.error().starts_with("Не удалось сохранить вход Quillbrook: ")) << saved.error();
}

// The session file and the protected key are replaced through a new temporary file: one hard-linked
// at the temporary name by another program keeps its bytes, and none is left behind.
TEST_F(StoredSessionTest, SavesNeverWriteThroughWhatStandsAtTheTemporaryName) {
  // The temporary names carry the process id: process 123 would use launcher-session.123.tmp and
  // account.123.tmp. They must match the names the program uses, or the test would pass without
  // touching the case.
  const std::string pid = std::to_string(::getpid());
  fs::create_directories(folder());
  write_text(user.local_app_data() / "foreign", "foreign bytes");
  for (const std::string& name : {"launcher-session." + pid + ".tmp", "account." + pid + ".tmp"}) {
    // A hard link needs both names on one file system, so the foreign file lives under the same
    // user folder.
    fs::create_hard_link(user.local_app_data() / "foreign", folder() / name);
  }
  ASSERT_TRUE(qb::account::save_session(fresh(), config));
  EXPECT_EQ(qb::account::load_saved_session(config), fresh());
  write_text(key_file(), std::string(40, 'z'));
  ASSERT_TRUE(qb::account::protect_account_key(config));
  EXPECT_TRUE(read_text(key_file()).starts_with(qb::account::kProtectedKeyPrefix));
  // The links share their data with this file, so a write through either temporary name would show
  // up here.
  EXPECT_EQ(read_text(user.local_app_data() / "foreign"), "foreign bytes");
  // Neither .tmp name is left, so both links were removed or replaced on the way.
  EXPECT_EQ(qb::test::names_in(folder()),
            (std::vector<std::string>{"account.key", "launcher-session.dpapi", "quillbrook-data-protection.key"}));
}

// ---- account.key --------------------------------------------------------------------------------

const std::string base_text = "https://accounts.test/";
// Like base_text this ends in a slash. The two are handed over as first and second entropy, and
// swapped where the order is tested.
const std::string legacy_text = "http://127.0.0.1:5173/";

// A plain key is trimmed at both ends and must then be 40 to 128 allowed characters. Reading a
// good one also rewrites the file in protected form, while a refused one stays untouched.
TEST_F(StoredSessionTest, PlainKeyForms) {
  const std::string key40(40, 'K');
  struct Case {
    std::string content;
    std::string expected;  // the key, or the error text
    bool ok;
  };
  // The marker text is 18 characters, so 22 more make a valid 40 and 21 more fall one short. The
  // key with a blank inside and the one starting with \xff are both 41 long, so their content is
  // refused and not their length.
  const std::vector<Case> cases = {
      {" " + key40 + "\n", key40, true},
      {std::string(128, '-'), std::string(128, '-'), true},
      {std::string(39, 'K'), bad_key_file, false},
      {std::string(129, 'K'), bad_key_file, false},
      {std::string(39, 'K') + "+", bad_key_file, false},
      {std::string(20, 'K') + " " + std::string(20, 'K'), bad_key_file, false},
      {std::string("\xff") + key40, bad_key_file, false},
      // The marker without its zero byte is a plain key like any other text.
      {"QUILLBROOK-DPAPI-1" + std::string(22, 'k'), "QUILLBROOK-DPAPI-1" + std::string(22, 'k'), true},
      {"QUILLBROOK-DPAPI-1" + std::string(21, 'k'), bad_key_file, false},
      {std::string(8193, 'K'), bad_key_file, false},
  };
  for (const auto& c : cases) {
    // Written anew for each case, because a good key leaves the file protected.
    write_text(key_file(), c.content);
    auto key = qb::account::read_account_key(base_text, legacy_text);
    // Must stop the test on a mismatch: the lines below read either the error or the value, and
    // only one of them exists.
    ASSERT_EQ(key.has_value(), c.ok) << c.content.substr(0, 50);
    if (!c.ok) {
      EXPECT_EQ(key.error().text, c.expected);
      // The missing flag is for an absent key; a file that is there but malformed must not set it.
      EXPECT_FALSE(key.error().missing);
      EXPECT_EQ(read_text(key_file()), c.content);  // left as it was
      continue;
    }
    EXPECT_EQ(*key, c.expected);
    // Now stored protected, and read back as it is.
    const std::string stored = read_text(key_file());
    EXPECT_TRUE(stored.starts_with(qb::account::kProtectedKeyPrefix));
    EXPECT_EQ(stored.find(c.expected), std::string::npos);
    // This second read goes through the protected form, the first went through the plain one.
    EXPECT_EQ(qb::account::read_account_key(base_text, legacy_text).value_or(""), c.expected);
  }
}

TEST_F(StoredSessionTest, ProtectedKeyIsReadUnderEitherEntropyAndReturnedUntrimmed) {
  // Outer blanks are trimmed from a plain key but belong to a protected one.
  const std::string key = " key with blanks ";
  auto blob = qb::platform::protect_user_data(key, legacy_text);
  ASSERT_TRUE(blob);
  write_text(key_file(), std::string(qb::account::kProtectedKeyPrefix) + *blob);
  // The blob was made with legacy_text, so here the first entropy fails and the second opens it.
  // The next line swaps them and the first one fits.
  EXPECT_EQ(qb::account::read_account_key(base_text, legacy_text).value_or(""), key);
  EXPECT_EQ(qb::account::read_account_key(legacy_text, base_text).value_or(""), key);
  auto neither = qb::account::read_account_key(base_text, "https://other.test/");
  ASSERT_FALSE(neither);
  EXPECT_FALSE(neither.error().missing);

  // This blob opens correctly and only then turns out not to be UTF-8, so it gets a message
  // different from that of a malformed file.
  auto not_utf8 = qb::platform::protect_user_data("\xff\xfe", base_text);
  write_text(key_file(), std::string(qb::account::kProtectedKeyPrefix) + *not_utf8);
  auto bad = qb::account::read_account_key(base_text, legacy_text);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Некорректный ключ Quillbrook");
}

TEST_F(StoredSessionTest, ProtectAccountKeyStep) {
  auto missing = qb::account::protect_account_key(config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), no_key);

  write_text(key_file(), std::string(40, 'z'));
  ASSERT_TRUE(qb::account::protect_account_key(config));
  // The exact bytes are kept, since a second protection could also start with the prefix and go
  // unnoticed.
  const std::string protected_once = read_text(key_file());
  EXPECT_TRUE(protected_once.starts_with(qb::account::kProtectedKeyPrefix));
  ASSERT_TRUE(qb::account::protect_account_key(config));
  EXPECT_EQ(read_text(key_file()), protected_once);  // a protected key is only read

  // The old-key sign-in reads the key that --protect-account-key wrote (its own entropy first).
  auto legacy = qb::account::legacy_account_origin(config.legacy_account_origin);
  auto base = qb::account::configured_base_url(config);
  ASSERT_TRUE(legacy && base);
  EXPECT_EQ(qb::account::load_account_key(*legacy, *base).value_or(""), std::string(40, 'z'));

  // The prefix alone marks the file as protected, so the failure is reported as an unreadable key
  // and not as a badly formed plain one.
  write_text(key_file(), std::string(qb::account::kProtectedKeyPrefix) + "garbage");
  auto broken = qb::account::load_account_key(*base, *legacy);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), unreadable_key);
}

}  // namespace

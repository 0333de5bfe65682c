// What only the Win32 backend has: reparse points refused as links, DPAPI, the uninstall entry in the
// registry, shell links, the job object's memory limit and the replacement of a running executable.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "launcher_install/install_folder_files.hpp"
#include "launcher_install/registration.hpp"
#include "platform/async_process.hpp"
#include "platform/bounded_read.hpp"
#include "platform/data_protection.hpp"
#include "platform/desktop_registration.hpp"
#include "platform/durable_write.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_tree.hpp"
#include "platform/launcher_files.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "storage/link_refusal.hpp"
#include "support/async_run.hpp"
#include "support/result_check.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Built beside the test program.
const fs::path kChild = executable_path().value_or(fs::path()).parent_path() / "win32-test-child.exe";

// The mount-point layout of a reparse buffer (a junction), declared here as the system defines it.
struct MountPointReparseBuffer {
  DWORD ReparseTag;
  // Counts only the bytes that follow the first 8 (the tag, this length and the reserved word), so
  // the buffer passed to the system is this value plus 8.
  WORD ReparseDataLength;
  WORD Reserved;
  // The four offsets and lengths are in bytes, not characters. Offsets start at PathBuffer, and
  // the lengths leave out the terminating zeros.
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  // Only the first character is declared; the storage must be allocated with room behind it for
  // both names and their zeros.
  WCHAR PathBuffer[1];
};

// Makes `link` a junction to the folder `target`; false with the system's code when it cannot.
bool make_junction(const fs::path& link, const fs::path& target, DWORD& code) {
  // Reparse data is attached to an existing empty folder, so the folder comes first. A name that
  // is already taken fails here, before anything was changed.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) {
    code = ::GetLastError();
    return false;
  }
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  // The 2 extra characters are the terminating zeros. For the target C:\t the names have 8 and 4
  // characters, so 14 characters or 28 bytes are added to the structure's size. The zero fill also
  // sets the Reserved field.
  std::string storage(sizeof(MountPointReparseBuffer) + (substitute.size() + print.size() + 2) * sizeof(WCHAR), '\0');
  auto* buffer = reinterpret_cast<MountPointReparseBuffer*>(storage.data());
  buffer->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer->SubstituteNameOffset = 0;
  buffer->SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  // The print name starts behind the substitute name and its zero: with 8 characters that is byte
  // (8 + 1) * 2 = 18.
  buffer->PrintNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  buffer->PrintNameLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::memcpy(buffer->PathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(buffer->PathBuffer + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(WCHAR));
  // The four WORDs are the offset and length fields in front of PathBuffer. With names of 8 and 4
  // characters the value is 8 + 28 = 36, and 44 bytes go to the system.
  buffer->ReparseDataLength = static_cast<WORD>(4 * sizeof(WORD) + (substitute.size() + print.size() + 2) * sizeof(WCHAR));
  // A folder can be opened as a handle only with FILE_FLAG_BACKUP_SEMANTICS;
  // FILE_FLAG_OPEN_REPARSE_POINT makes the handle stand for the entry itself rather than for what
  // it leads to.
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return false;
  }
  DWORD returned = 0;
  const DWORD size = buffer->ReparseDataLength + 8;
  const BOOL set = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer, size, nullptr, 0, &returned, nullptr);
  // Taken before CloseHandle, which could replace the thread's last error. The value means
  // something to the caller only when the function returns false.
  code = ::GetLastError();
  ::CloseHandle(h);
  // Without this a failed call would leave an ordinary empty folder under the link's name.
  if (!set) ::RemoveDirectoryW(link.c_str());
  return set != FALSE;
}

// Junctions (the form of a mount point too) and symbolic links are reparse points: links that the
// file services never follow where links are refused, and that the removal takes away as themselves.
TEST(Win32Links, JunctionsAndSymbolicLinksAreRefusedAsLinks) {
  TempDir dir;
  const fs::path target = dir / "target";
  test::write_text(target / "kept.txt", "kept");
  const fs::path junction = dir / "junction";
  DWORD code = 0;
  // Nothing below can be checked without a junction: Wine may lack them and skips the test, while
  // real Windows has to make one.
  if (!make_junction(junction, target, code)) {
    if (test::running_under_wine()) GTEST_SKIP() << "Wine: no junction could be made (error " << code << ")";
    FAIL() << "no junction could be made (error " << code << ")";
  }
  EXPECT_EQ(*entry_kind_no_follow(junction), EntryKind::Link);
  // Joining an empty name adds a trailing separator, a form that path resolution usually takes as
  // the folder behind the link. It has to be reported as the link all the same.
  EXPECT_EQ(*entry_kind_no_follow(junction / ""), EntryKind::Link);
  // The following counterpart looks through the same junction and sees the target folder.
  EXPECT_EQ(*entry_kind_following(junction), EntryKind::Folder);
  EXPECT_EQ(file_attributes_no_follow(junction)->kind, EntryKind::Link);
  EXPECT_NE(test::error_of(storage::ensure_not_link(junction)).find("является ссылкой"), std::string::npos);
  // The refusal is of the final component: a file reached through the junction is read.
  EXPECT_TRUE(read_file(junction / "kept.txt"));

  // The whole tree goes with the junction in it; the junction's target stays whole.
  const fs::path tree = dir / "tree";
  fs::create_directories(tree);
  // The inner junction leads to the same target, so a removal that walked into it would delete
  // kept.txt, which the last expectation reads.
  ASSERT_TRUE(make_junction(tree / "inner", target, code));
  ASSERT_TRUE(remove_tree_no_follow(tree));
  ASSERT_TRUE(remove_tree_no_follow(junction));
  EXPECT_EQ(*entry_kind_no_follow(junction), EntryKind::Missing);
  EXPECT_EQ(*entry_kind_no_follow(tree), EntryKind::Missing);
  EXPECT_EQ(test::read_text(target / "kept.txt"), "kept");
}

// Puts one file link through each kind of access: reading, writing, opening and copying without
// following must fail, a read that asks for following must succeed, and removal must take the link
// alone. The target is read at the end to show that the refused write and the removal left it as
// it was.
TEST(Win32Links, SymbolicLinkToAFileIsNeverFollowedWhereLinksAreRefused) {
  TempDir dir;
  const fs::path target = dir / "kept.txt";
  test::write_text(target, "kept");
  const fs::path link = dir / "file-link.txt";
  // The flag lets a user without elevation make the link when developer mode is on.
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    const DWORD code = ::GetLastError();
    if (test::running_under_wine()) GTEST_SKIP() << "Wine: no symbolic link could be made (error " << code << ")";
    // Without developer mode an unprivileged user cannot make one.
    if (code == ERROR_PRIVILEGE_NOT_HELD) GTEST_SKIP() << "no right to make symbolic links";
    FAIL() << "no symbolic link could be made (error " << code << ")";
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  // Creation can report success under Wine and still leave an entry without the reparse attribute.
  // On real Windows the condition is false and the expectations below decide.
  if ((attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) &&
      test::running_under_wine()) {
    GTEST_SKIP() << "Wine: a symbolic link is not reported as a reparse point";
  }
  EXPECT_EQ(*entry_kind_no_follow(link), EntryKind::Link);
  EXPECT_FALSE(read_file(link));
  // Were the link followed, the target would now hold "changed" and the final read would show it.
  EXPECT_FALSE(write_file(link, "changed", WriteMode::Truncate));
  EXPECT_FALSE(ReadOnlyFile::open(link));
  EXPECT_FALSE(copy_file_with_attributes(link, dir / "copy.txt"));
  // The limit of 100 bytes is well above the 4 bytes of the target, so only the handling of the
  // link decides the result.
  EXPECT_TRUE(read_file_bounded(link, 100, FinalLink::follow));
  ASSERT_TRUE(remove_tree_no_follow(link));
  EXPECT_EQ(test::read_text(target), "kept");
}

// Protects a value under one entropy string and opens it again, then shows that another entropy
// string or a single changed bit makes the opening fail instead of returning other bytes.
TEST(Win32DataProtection, RoundTripAndOtherEntropyRefused) {
  // The length is given because the text holds a zero byte: 8 characters before it, the zero, 7
  // after it and the byte 0xff make 17. Without the length the string would end after 8.
  const std::string secret("session \0 token \xff", 17);
  auto blob = protect_user_data(secret, "https://accounts.example");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->find("session"), std::string::npos);
  auto opened = unprotect_user_data(*blob, "https://accounts.example");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, secret);
  EXPECT_FALSE(unprotect_user_data(*blob, "http://127.0.0.1:5173"));
  std::string changed = *blob;
  // XOR with a nonzero mask changes the byte whatever its value, so the blob is sure to differ
  // from the protected one.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x40);
  EXPECT_FALSE(unprotect_user_data(changed, "https://accounts.example"));
  // No key file: the system keeps the user's key.
  EXPECT_FALSE(data_protection_key_path());
}

// HKEY_CURRENT_USER redirected into a key of the test's own, so the real user's entry is never touched.
class RegistryOverride {
 public:
  // The key is made while the name still leads to the real user's hive, and then takes its place
  // for the whole process. Process id and tick count keep simultaneous runs from sharing a key.
  RegistryOverride() {
    name_ = L"Software\\Quillbrook-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(::GetTickCount64());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, key_);
  }
  // The redirection has to end first: name_ is relative to the real hive, and while the override
  // holds it would be looked up inside the test's own key and not be found there.
  ~RegistryOverride() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
  }
  // Has to be checked before anything is written. With a null key the predefined key keeps its
  // normal meaning, and writes would reach the real user's entry.
  bool ok() const { return key_ != nullptr; }

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
};

// Writes the values through UninstallEntry and reads them back with plain registry calls, so type,
// terminator and number of values are checked independently of the code that wrote them.
TEST(Win32Registration, UninstallEntryHoldsTheSevenValuesAsText) {
  // Declared before the entry, so it is destroyed after it: the redirection outlasts the handle
  // that works under it.
  RegistryOverride registry;
  ASSERT_TRUE(registry.ok());
  TempDir dir;
  const auto values = launcher_install::windows_registration_values(dir.path());
  ASSERT_EQ(values.size(), 7u);
  auto entry = UninstallEntry::open();
  ASSERT_TRUE(entry) << entry.error();
  for (const auto& [name, text] : values) ASSERT_TRUE(entry->set_string(name, text));

  HKEY key = nullptr;
  // This open is redirected as well, so it finds the entry made above and not one of the real
  // user.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillbrook", 0,
                            KEY_READ, &key),
            ERROR_SUCCESS);
  for (const auto& [name, text] : values) {
    const std::wstring value_name = path_from_utf8(name).native();
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and the size in bytes; the second
    // fetches the data into a string of that size.
    ASSERT_EQ(::RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS) << name;
    // Bytes become characters here: a stored "abc" takes 8 bytes, which gives 4 characters with
    // the zero as the last.
    std::wstring stored(size / sizeof(wchar_t), L'\0');
    ASSERT_EQ(::RegQueryValueExW(key, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(stored.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << name;
    // The stored size counts the terminating zero.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), L'\0') << name;
    // The zero would otherwise stay part of the string and make the comparison with the expected
    // text fail.
    stored.pop_back();
    EXPECT_EQ(path_display(fs::path(stored)), text) << name;
  }
  DWORD count = 0;
  ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  // The loop finds missing or wrong values; only this count notices an additional one.
  EXPECT_EQ(count, 7u);
  ::RegCloseKey(key);
  // Relies on the order of the list. The path stands in quotes because it may contain blanks, and
  // the switch follows outside them.
  EXPECT_EQ(values[5].second, "\"" + path_display(dir / "Uninstall-Quillbrook.exe") + "\" --uninstall");
}

// Writes the link through write_shortcut and loads it again through the shell's own COM object, so
// the fields are checked as the system reads them. Cyrillic folder names in both paths show
// whether text outside the ANSI code page survives.
TEST(Win32ShellLink, CarriesTargetWorkingFolderDescriptionAndNoArguments) {
  TempDir dir;
  // A narrow literal would be read in the ANSI code page: the names come from UTF-8 explicitly.
  const fs::path target = dir.path() / path_from_utf8("Папка игры") / "QuillbrookLauncher.exe";
  test::write_text(target, "MZ");
  const fs::path link = dir.path() / path_from_utf8("Меню") / "Quillbrook" / "Quillbrook.lnk";
  // This test makes none of the folders above the link, so success depends on write_shortcut
  // providing them.
  ASSERT_TRUE(write_shortcut(link, ShortcutSpec{target, target.parent_path(), dir / "Uninstall-Quillbrook.exe"}));

  // COM calls need an initialised apartment on this thread. SUCCEEDED also accepts the answer that
  // it was initialised already, and that case too is balanced by CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* shell_link = nullptr;
  ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&shell_link))));
  IPersistFile* file = nullptr;
  // Both interfaces belong to one object: what is loaded through IPersistFile is then reported by
  // the getters of IShellLinkW.
  ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
  wchar_t text[MAX_PATH * 2] = {};
  // SLGP_RAWPATH asks for the path as it was stored, with any environment variables left
  // unexpanded.
  ASSERT_TRUE(SUCCEEDED(shell_link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH)));
  // Copied at once, because the following getters reuse the buffer. The comparison waits until the
  // COM objects are released, since the skip for Wine leaves the function.
  const fs::path stored_target(text);
  ASSERT_TRUE(SUCCEEDED(shell_link->GetWorkingDirectory(text, MAX_PATH * 2)));
  EXPECT_TRUE(same_path(fs::path(text), target.parent_path())) << path_display(fs::path(text));
  ASSERT_TRUE(SUCCEEDED(shell_link->GetArguments(text, MAX_PATH * 2)));
  EXPECT_EQ(std::wstring(text), L"");
  ASSERT_TRUE(SUCCEEDED(shell_link->GetDescription(text, MAX_PATH * 2)));
  EXPECT_EQ(std::wstring(text), L"Запуск Quillbrook Launcher");
  // Starts at a value other than the expected 0, so the call has to have written the index.
  int icon = -1;
  ASSERT_TRUE(SUCCEEDED(shell_link->GetIconLocation(text, MAX_PATH * 2, &icon)));
  EXPECT_TRUE(same_path(fs::path(text), target));
  EXPECT_EQ(icon, 0);
  // Both references have to go before CoUninitialize, after which the objects may no longer be
  // called.
  file->Release();
  shell_link->Release();
  ::CoUninitialize();
  if (!same_path(stored_target, target) && test::running_under_wine()) {
    GTEST_SKIP() << "Wine: a shell link keeps its target path in the ANSI code page only";
  }
  EXPECT_TRUE(same_path(stored_target, target)) << path_display(stored_target);
}

// The arguments go without the program's name; the child finds the first of them, its mode, in
// argv[1].
ProcessSpec child_spec(std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.program = kChild;
  spec.arguments = std::move(arguments);
  return spec;
}

// Runs the same child under the same 128 MiB limit twice. An allocation of 16 MiB fits and ends
// with 0; one of 512 MiB has to be refused inside the child, which reports that with 3. The start
// itself succeeds in both cases.
TEST(Win32JobObject, AllocationAboveTheMemoryLimitIsRefused) {
  auto within = child_spec({"allocate", "16"});
  within.memory_limit_bytes = 128ull * 1024 * 1024;
  auto small = spawn_process(within);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->wait()->code, 0);

  auto above = child_spec({"allocate", "512"});
  above.memory_limit_bytes = 128ull * 1024 * 1024;
  auto big = spawn_process(above);
  ASSERT_TRUE(big) << big.error();
  const auto status = big->wait();
  ASSERT_TRUE(status);
  // Code 0 means the child got and touched all 512 MiB, so no limit was enforced; only Wine is
  // excused for that.
  if (status->code == 0 && test::running_under_wine()) {
    GTEST_SKIP() << "Wine: job objects do not enforce a process memory limit";
  }
  EXPECT_EQ(status->code, 3);
}

TEST(Win32Process, PipesEnvironmentAndExitCodes) {
  // The name is asked for in lower case and set in upper case below: Windows compares the names of
  // environment variables without regard to case.
  auto spec = child_spec({"print-env", "quillbrook_test_value"});
  spec.environment.set("QUILLBROOK_TEST_VALUE", "Привет, \"мир\"");
  spec.stdout_mode = StdioMode::Pipe;
  auto child = spawn_process(spec);
  ASSERT_TRUE(child) << child.error();
  auto line = child->read_stdout_line();
  // Two levels are checked: the outer result fails on a read error, and the inner optional is
  // empty at the end of the output.
  ASSERT_TRUE(line && *line);
  // The child's standard output is in the C runtime's text mode, so its line feed leaves as a
  // carriage return and a line feed. The returned line has neither.
  EXPECT_EQ(**line, "Привет, \"мир\"");
  EXPECT_EQ(child->wait()->code, 0);

  auto echo = child_spec({"echo-stdin"});
  echo.stdin_mode = StdioMode::Pipe;
  echo.stdout_mode = StdioMode::Pipe;
  auto copier = spawn_process(echo);
  ASSERT_TRUE(copier) << copier.error();
  ASSERT_TRUE(copier->write_stdin("first\r\nsecond"));
  // The child copies until its input ends. With the pipe left open it would go on waiting, its
  // output would not end, and the reading below would not finish.
  copier->close_stdin();
  // The same output through the runtime's completion port.
  auto lines = [](ChildProcess process) -> boost::asio::awaitable<std::string> {
    // The process comes in as a by-value parameter and is moved on, so the coroutine owns it
    // across its suspensions.
    AsyncChildProcess async(co_await boost::asio::this_coro::executor, std::move(process));
    std::string seen;
    for (;;) {
      auto line = co_await async.read_stdout_line();
      // A read error becomes part of the returned text, so it shows up in the comparison of the
      // test.
      if (!line) co_return "error: " + line.error();
      if (!*line) break;
      // The bar marks where each line ended: two lines and exit code 0 give "first|second|0".
      seen += **line + "|";
    }
    auto status = co_await async.wait();
    co_return seen + (status && status->code == 0 ? "0" : "?");
  };
  EXPECT_EQ(test::run_async(lines(std::move(*copier))), "first|second|0");

  // The value is above 2147483647, so the child's int holds it as -1073741819. The same 32 bits
  // have to come back as an unsigned number.
  auto exits = spawn_process(child_spec({"exit", "3221225477"}));
  ASSERT_TRUE(exits);
  EXPECT_EQ(exits->wait()->code, 3221225477);

  auto missing = spawn_process(ProcessSpec{.program = fs::path(L"C:\\no-such-folder\\no-such.exe")});
  EXPECT_NE(test::error_of(missing).find("(os error"), std::string::npos);
}

// A running image cannot be overwritten on Windows; the replacement moves it aside first, and the
// running program goes on undisturbed.
TEST(Win32Replacement, RunningExecutableIsReplacedThroughTheBackup) {
  TempDir dir;
  const fs::path target = dir / "QuillbrookLauncher.exe";
  // The program runs from a copy, so the replacement does not touch the child program that the
  // other tests start.
  ASSERT_TRUE(::CopyFileW(kChild.c_str(), target.c_str(), FALSE));
  // Sixty seconds are meant to outlast the test; the process is killed at its end.
  auto running = spawn_process(ProcessSpec{.program = target, .arguments = {"sleep", "60"}});
  ASSERT_TRUE(running) << running.error();
  const fs::path staging = dir / ".quillbrook-stage-0123456789abcdef.bin";
  test::write_text(staging, "new launcher");
  if (!test::running_under_wine()) {
    // A direct rename over the running image has to fail, with a fault that the code tells apart
    // from Other. It also has to leave the staging file in place, which the replacement below
    // still needs.
    const auto refused = system_replacement_file_ops().rename_replacing(staging, target);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().fault, RenameFault::Other) << refused.error().text;
  }
  auto replaced = launcher_install::replace_launcher_exe(staging, target, "0123456789abcdef");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(test::read_text(target), "new launcher");
  EXPECT_EQ(*entry_kind_no_follow(staging), EntryKind::Missing);
  // The outer result says whether the question could be answered; an empty inner value means that
  // the process is still running.
  auto still = running->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still) << "the running program ended";
  // Windows does not delete the image of a running program, so the process has to end before the
  // temporary folder is cleared.
  running->kill();
}

TEST(Win32System, FoldersVersionAndRandom) {
  EXPECT_EQ(launcher_platform_name(), "windows-x64");
  EXPECT_EQ(os_description().family, "windows");
  auto version = os_version();
  ASSERT_TRUE(version);
  EXPECT_GE(version->major, 6u);
  auto memory = memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_bytes, 0u);
  TempDir dir;
  EXPECT_TRUE(free_disk_space(dir.path()));
  auto own = executable_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->extension(), ".exe");
  // Both arrays start as equal zeros, so a fill that did nothing would fail the comparison. Two
  // random 32-byte values are equal with a negligible chance of 1 in 2^256.
  unsigned char a[32] = {};
  unsigned char b[32] = {};
  fill_random(a, sizeof a);
  fill_random(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_TRUE(is_absolute_path(fs::path(L"C:\\Users")));
  EXPECT_TRUE(is_absolute_path(fs::path(L"\\\\server\\share")));
  // A path is absolute only with both root and drive or share: this one depends on the current
  // drive, and C:Users on the current folder of drive C.
  EXPECT_FALSE(is_absolute_path(fs::path(L"\\Users")));
  EXPECT_FALSE(is_absolute_path(fs::path(L"C:Users")));
  EXPECT_TRUE(same_path(fs::path(L"c:\\Users\\.\\Player\\"), fs::path(L"C:/Users//Player")));
  EXPECT_FALSE(same_path(fs::path(L"\\\\?\\C:\\Users"), fs::path(L"C:\\Users")));
  EXPECT_FALSE(same_path(fs::path(L"C:\\users"), fs::path(L"C:\\Users")));
}

TEST(Win32Files, IdentityFinalPathHardLinksAndNoDevices) {
  TempDir dir;
  const fs::path file = dir / "Файл.txt";
  test::write_text(file, "content");
  ASSERT_TRUE(platform::create_hard_link(file, dir / "second.txt"));
  // A hard link is a second name of one file, so both names have to give the same identity.
  EXPECT_EQ(*file_identity(file), *file_identity(dir / "second.txt"));
  // The name is taken by now; making a link must fail rather than replace the existing entry.
  EXPECT_FALSE(platform::create_hard_link(file, dir / "second.txt"));
  auto canonical = canonical_path(dir / "." / "Файл.txt");
  ASSERT_TRUE(canonical) << canonical.error();
  EXPECT_TRUE(same_path(*canonical, *canonical_path(file)));
  // same_path treats a path with this prefix as a different one, so a canonical path that kept it
  // would not match the usual spelling.
  EXPECT_FALSE(canonical->native().starts_with(L"\\\\?\\"));
  // A device name opens the device, never a file: refused at once, nothing waits.
  EXPECT_FALSE(read_file(fs::path(L"NUL")));
  EXPECT_FALSE(read_file(fs::path(L"CONIN$")));
  EXPECT_FALSE(read_file(dir.path()));
  // The last 3 of the 7 bytes of "content" are "ent"; cut tells that earlier bytes were left out.
  auto tail = read_file_tail(file, 3);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->bytes, "ent");
  EXPECT_TRUE(tail->cut);
  EXPECT_TRUE(write_file(dir / "new.txt", "x", WriteMode::CreateNewAndSync));
  // The file exists now, so creating it again must fail without touching it. The append below then
  // gives "xy", which shows that the "x" was kept.
  EXPECT_FALSE(write_file(dir / "new.txt", "x", WriteMode::CreateNewAndSync));
  EXPECT_TRUE(write_file(dir / "new.txt", "y", WriteMode::Append));
  EXPECT_EQ(test::read_text(dir / "new.txt"), "xy");
  EXPECT_TRUE(sync_folder(dir.path()));
}

}  // namespace
}  // namespace qb::platform

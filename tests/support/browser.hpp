#pragma once
// A real browser for tests: Debian's headless Chromium, named to the code under test through BROWSER.
// The helper writes a small launcher script into a folder of the test: it records its process id, then
// becomes `setsid chromium …` (a session and process group of its own, a fresh profile in the folder,
// headless, no first-run or background traffic, and trusting exactly one extra certificate: the one whose
// public key hash it is given; --no-sandbox only when running as root). The test process becomes a
// child subreaper, so the browser and every process it starts are reaped here: the destructor ends the
// whole process group and waits for each of them. The browser's own output goes to "chromium.log" there.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

class HeadlessChromium {
 public:
  // `folder` holds the script, the profile and the process id file.
  HeadlessChromium(std::filesystem::path folder, std::string trusted_spki_sha256_base64);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // The value for BROWSER: the script's path.
  std::string browser_variable() const { return script_.string(); }
  // The browser's process (group) id once the script has started, else none.
  std::optional<int> process_group() const;

  // Whether Debian's chromium is installed.
  static bool available();
  // The base64 of the SHA-256 of a certificate's SubjectPublicKeyInfo (the form Chromium pins).
  static std::string spki_sha256_base64(const std::string& certificate_pem);

 private:
  std::filesystem::path folder_;
  std::filesystem::path script_;
  std::filesystem::path pid_file_;
};

// A stand-in browser that only notes each address it is opened at and then stays open, as a real
// browser does, until the helper goes: whatever it inherited from the program that opened it stays
// held meanwhile. Every start is one small shell process; the helper tells them all to end.
class LingeringBrowser {
 public:
  explicit LingeringBrowser(std::filesystem::path folder);
  ~LingeringBrowser();
  LingeringBrowser(const LingeringBrowser&) = delete;
  LingeringBrowser& operator=(const LingeringBrowser&) = delete;

  // The value for BROWSER: the script's path.
  std::string browser_variable() const { return script_.string(); }
  // The addresses it was opened at, in order, once there are at least `count` of them or `limit`
  // has passed.
  std::vector<std::string> addresses(std::size_t count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The sockets the running starts hold ("socket:[inode]"), none when they hold nothing of the
  // program that opened them.
  std::vector<std::string> sockets_held() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path script_;
};

}  // namespace qb::test

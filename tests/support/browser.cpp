/*
 * Both helpers write a shell script that the code under test starts as its browser, so they learn
 * about the started processes only from files the script writes. The Chromium helper reads back a
 * process id and kills that process group when it goes. The lingering one collects ids and
 * addresses line by line, and its scripts run until a marker file is removed.
 */
#include "support/browser.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace qb::test {

namespace fs = std::filesystem;

HeadlessChromium::HeadlessChromium(fs::path folder, std::string trusted_spki_sha256_base64)
    : folder_(std::move(folder)), script_(folder_ / "browser.sh"), pid_file_(folder_ / "browser.pid") {
  fs::create_directories(folder_ / "profile");
  // Orphans of this process (the browser, whose parent has already gone) are reparented here.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::ofstream script(script_);
  // exec keeps the process, so the id written before it becomes the group id once setsid has run,
  // provided the shell was not already a group leader (setsid forks then). The paths stand in
  // single quotes and must not contain one.
  script << "#!/bin/sh\n"
         << "echo $$ > '" << pid_file_.string() << "'\n"
         << "exec setsid chromium --headless=new --disable-gpu --no-first-run --disable-background-networking"
         << " --user-data-dir='" << (folder_ / "profile").string() << "'"
         << " --ignore-certificate-errors-spki-list=" << trusted_spki_sha256_base64
         << (::geteuid() == 0 ? " --no-sandbox" : "") << " \"$1\" >> '" << (folder_ / "chromium.log").string()
         << "' 2>&1\n";
  // Closing flushes the text and ends the write access; Linux can refuse to execute a file that is
  // still open for writing.
  script.close();
  fs::permissions(script_, fs::perms::owner_all);
}

std::optional<int> HeadlessChromium::process_group() const {
  std::ifstream in(pid_file_);
  int pid = 0;
  // The id is negated for kill(), where 0 would mean the test's own group and -1 every process it
  // may signal. A missing or still empty file also ends here.
  if (!(in >> pid) || pid <= 1) return std::nullopt;
  return pid;
}

HeadlessChromium::~HeadlessChromium() {
  const auto group = process_group();
  if (!group) return;
  ::kill(-*group, SIGKILL);
  // Every member of the group is our child by now (directly or reparented): reap them all.
  for (;;) {
    // A negative id waits for any child in that group. Once none is left the call fails with
    // ECHILD, which ends the loop; an interrupted wait is repeated.
    const pid_t reaped = ::waitpid(-*group, nullptr, 0);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == EINTR) continue;
    break;
  }
}

bool HeadlessChromium::available() { return ::access("/usr/bin/chromium", X_OK) == 0; }

std::string HeadlessChromium::spki_sha256_base64(const std::string& certificate_pem) {
  // The BIO reads the string's memory without copying it, so the string must live until BIO_free.
  BIO* bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) throw std::runtime_error("spki_sha256_base64: not a certificate");
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the buffer, which OPENSSL_free releases below. The key
  // belongs to the certificate, so that is freed only after the encoding.
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  X509_free(cert);
  if (size <= 0) throw std::runtime_error("spki_sha256_base64: no public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(size), digest);
  OPENSSL_free(der);
  return base64_encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

LingeringBrowser::LingeringBrowser(fs::path folder) : folder_(std::move(folder)), script_(folder_ / "browser.sh") {
  fs::create_directories(folder_);
  // One line per start in each file, each written by one append. A start stays while the marker
  // does, so it also ends when the test's folder goes; it keeps none of the test's output pipes.
  write_text(folder_ / "open", "");
  // The id is written before the address, so a start that addresses() has seen is already known to
  // sockets_held().
  write_text(script_, "#!/bin/sh\n"
                      "exec >/dev/null 2>&1\n"
                      "echo $$ >> '" + (folder_ / "pids").string() + "'\n"
                      "echo \"$1\" >> '" + (folder_ / "opened").string() + "'\n"
                      "while [ -e '" + (folder_ / "open").string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(script_, fs::perms::owner_all);
}

LingeringBrowser::~LingeringBrowser() {
  // The error code keeps remove() from throwing out of the destructor. The scripts notice at their
  // next check, about 0.05 seconds apart; nothing waits for them here.
  std::error_code ignored;
  fs::remove(folder_ / "open", ignored);
}

namespace {

// A file that does not exist yet reads as no lines.
std::vector<std::string> lines_of_file(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> LingeringBrowser::addresses(std::size_t count, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lines = lines_of_file(folder_ / "opened");
    // The file is read before the clock is checked, so even a zero limit gets one look. After a
    // timeout the list is shorter than `count`, which the caller has to check.
    if (lines.size() >= count || std::chrono::steady_clock::now() >= until) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> LingeringBrowser::sockets_held() const {
  std::vector<std::string> sockets;
  for (const auto& pid : lines_of_file(folder_ / "pids")) {
    std::error_code ec;
    // A start that has ended has no /proc entry: opening the folder sets `ec` and the loop is
    // skipped.
    for (fs::directory_iterator it(fs::path("/proc") / pid / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      const auto target = fs::read_symlink(it->path(), ec);
      if (!ec && target.native().starts_with("socket:")) sockets.push_back(target.native());
    }
  }
  return sockets;
}

}  // namespace qb::test

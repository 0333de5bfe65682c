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

#include "util/base64.hpp"

namespace qb::test {

namespace fs = std::filesystem;

HeadlessChromium::HeadlessChromium(fs::path folder, std::string trusted_spki_sha256_base64)
    : folder_(std::move(folder)), script_(folder_ / "browser.sh"), pid_file_(folder_ / "browser.pid") {
  fs::create_directories(folder_ / "profile");
  // Orphans of this process (the browser, whose parent has already gone) are reparented here.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::ofstream script(script_);
  script << "#!/bin/sh\n"
         << "echo $$ > '" << pid_file_.string() << "'\n"
         << "exec setsid chromium --headless=new --disable-gpu --no-first-run --disable-background-networking"
         << " --user-data-dir='" << (folder_ / "profile").string() << "'"
         << " --ignore-certificate-errors-spki-list=" << trusted_spki_sha256_base64
         << (::geteuid() == 0 ? " --no-sandbox" : "") << " \"$1\" >> '" << (folder_ / "chromium.log").string()
         << "' 2>&1\n";
  script.close();
  fs::permissions(script_, fs::perms::owner_all);
}

std::optional<int> HeadlessChromium::process_group() const {
  std::ifstream in(pid_file_);
  int pid = 0;
  if (!(in >> pid) || pid <= 1) return std::nullopt;
  return pid;
}

HeadlessChromium::~HeadlessChromium() {
  const auto group = process_group();
  if (!group) return;
  ::kill(-*group, SIGKILL);
  // Every member of the group is our child by now (directly or reparented): reap them all.
  for (;;) {
    const pid_t reaped = ::waitpid(-*group, nullptr, 0);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == EINTR) continue;
    break;
  }
}

bool HeadlessChromium::available() { return ::access("/usr/bin/chromium", X_OK) == 0; }

std::string HeadlessChromium::spki_sha256_base64(const std::string& certificate_pem) {
  BIO* bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) throw std::runtime_error("spki_sha256_base64: not a certificate");
  unsigned char* der = nullptr;
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  X509_free(cert);
  if (size <= 0) throw std::runtime_error("spki_sha256_base64: no public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(size), digest);
  OPENSSL_free(der);
  return base64_encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace qb::test

// Linux backend of the user data protection: AES-256-GCM under the user's own key file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/data_protection.hpp"
#include "platform/platform.hpp"
#include "util/error.hpp"
#include "util/hex.hpp"
#include "platform/random.hpp"

namespace qb::platform {

namespace {

constexpr unsigned char kBlobVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// The key is wiped from memory on every path out.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// What Windows reports for a blob it cannot open.
std::string invalid_data_text() { return os_error_text(EBADMSG); }

std::string bad_key_file_text(const fs::path& path) {
  return fmt::format("Файл ключа защиты данных повреждён или доступен другим пользователям: {}", path_display(path));
}

// Reads an existing key file: a regular file of exactly 32 bytes, the user's own, readable by nobody else.
// Result<bool>: false when there is no key file.
Result<bool> read_key_file(const fs::path& path, Key& key) {
  // Without waiting: a pipe in the key file's place fails as a bad key file below.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) return fail(bad_key_file_text(path));
    return fail(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeySize)) {
    return fail(bad_key_file_text(path));
  }
  std::size_t got = 0;
  while (got < kKeySize) {
    const ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return fail(bad_key_file_text(path));
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file: written in full under a private temporary name created exclusively, then linked
// to its name, which fails when another process got there first (then its key is used). An existing
// key file is never replaced.
Result<void> create_key_file(const fs::path& path, Key& key) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(io_error_text(ec));
  fill_random(key.data(), key.size());
  const fs::path temp = path.parent_path() / fmt::format(".{}.{}-{}.tmp", kDataProtectionKeyName.data(),
                                                         process_id(), random_hex(8));
  {
    Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) return fail(last_os_error_text());
    std::size_t put = 0;
    while (put < kKeySize) {
      const ssize_t n = ::write(f.fd, key.data() + put, kKeySize - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        const std::string text = last_os_error_text();
        ::unlink(temp.c_str());
        return fail(text);
      }
      put += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) {
      const std::string text = last_os_error_text();
      ::unlink(temp.c_str());
      return fail(text);
    }
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return {};
  if (link_error != EEXIST) return fail(os_error_text(link_error));
  auto existing = read_key_file(path, key);
  if (!existing) return fail(std::move(existing.error()));
  if (!*existing) return fail(os_error_text(ENOENT));
  return {};
}

}  // namespace

Result<fs::path> data_protection_key_path() {
  auto base = environment_folder("LOCALAPPDATA");
  if (!base) return fail("Папка локальных данных недоступна");
  // The user's own folder, whatever the install mode: one key per user, as with DPAPI.
  return *base / "Quillbrook" / kDataProtectionKeyName;
}

void remove_data_protection_key() {
  if (auto path = data_protection_key_path()) ::unlink(path->c_str());
}

Result<std::string> protect_user_data(std::string_view data, std::string_view entropy) {
  auto path = data_protection_key_path();
  if (!path) return fail(std::move(path.error()));
  KeyHolder holder;
  auto found = read_key_file(*path, holder.key);
  if (!found) return fail(std::move(found.error()));
  if (!*found) {
    if (auto made = create_key_file(*path, holder.key); !made) return fail(std::move(made.error()));
  }

  std::string blob(1 + kNonceSize + data.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kBlobVersion;
  unsigned char* nonce = out + 1;
  fill_random(nonce, kNonceSize);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, holder.key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(entropy.data()),
                        static_cast<int>(entropy.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + 1 + kNonceSize, &len, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + 1 + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + 1 + kNonceSize + data.size()) != 1) {
    return fail(os_error_text(EIO));
  }
  return blob;
}

Result<std::string> unprotect_user_data(std::string_view blob, std::string_view entropy) {
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kBlobVersion) {
    return fail(invalid_data_text());
  }
  auto path = data_protection_key_path();
  if (!path) return fail(std::move(path.error()));
  KeyHolder holder;
  auto found = read_key_file(*path, holder.key);
  if (!found) return fail(std::move(found.error()));
  // Without the user's key no blob of this user can exist.
  if (!*found) return fail(invalid_data_text());

  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t text_size = blob.size() - 1 - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(in + 1 + kNonceSize + text_size, kTagSize, tag.begin());
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, holder.key.data(), in + 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(entropy.data()),
                        static_cast<int>(entropy.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, in + 1 + kNonceSize, static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(invalid_data_text());
  }
  return plain;
}

}  // namespace qb::platform

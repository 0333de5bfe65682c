/*
 * Computes SHA-256 and SHA-1 through OpenSSL, piecewise through an object or in one call. The
 * object sets up its context on construction, takes the data in updates and gives the digest at
 * finish. A failure reported by OpenSSL aborts the process, so callers get no error to handle.
 */
#include "util/sha.hpp"

#include <cstdlib>

#include <openssl/evp.h>

#include "util/hex.hpp"

namespace qb {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // A failure here means OpenSSL cannot give SHA-256 at all: a broken installation, not an input fault.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
// Defined here, where State is complete, since destroying it needs the full type.
Sha256::~Sha256() = default;
// The State moves along, so a moved-from object must be assigned a new one before update or
// finish.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0 && EVP_DigestUpdate(state_->ctx, data, size) != 1) std::abort();
}

// Finalizes the context, and nothing here starts it again: one object gives one digest.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

namespace {
template <std::size_t N>
std::array<unsigned char, N> one_shot(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1 || len != N) std::abort();
  return out;
}
}  // namespace

Sha256Digest sha256(std::string_view bytes) { return one_shot<32>(EVP_sha256(), bytes); }
Sha1Digest sha1(std::string_view bytes) { return one_shot<20>(EVP_sha1(), bytes); }

std::string digest_to_hex(const unsigned char* digest, std::size_t size) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string sha256_hex(std::string_view bytes) { return digest_to_hex(sha256(bytes)); }
std::string sha1_hex(std::string_view bytes) { return digest_to_hex(sha1(bytes)); }

}  // namespace qb

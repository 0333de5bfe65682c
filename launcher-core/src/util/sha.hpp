#pragma once
// SHA-256 and SHA-1 through OpenSSL (which uses the CPU's SHA instructions where present).
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qb {

using Sha256Digest = std::array<unsigned char, 32>;
using Sha1Digest = std::array<unsigned char, 20>;

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view bytes);
Sha1Digest sha1(std::string_view bytes);

// Lower-case hex of the digest of the bytes.
std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::string digest_to_hex(const unsigned char* digest, std::size_t size);
template <std::size_t N>
std::string digest_to_hex(const std::array<unsigned char, N>& digest) {
  return digest_to_hex(digest.data(), N);
}

}  // namespace qb

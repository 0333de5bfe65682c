#pragma once
#include <array>

namespace qb::client_install {

// The 32 bytes of an Ed25519 public key.
using PublicKey = std::array<unsigned char, 32>;

}  // namespace qb::client_install

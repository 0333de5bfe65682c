// The signed launcher manifest. The input is tried twice: as the envelope itself (whose signature
// fails for almost every input), and as the document inside an envelope signed with a key made for
// this run, so that the manifest's own rules see every input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher_install/launcher_manifest.hpp"
#include "support/release_fixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qb::test::Ed25519KeyPair key;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qb::launcher_install::parse_launcher_manifest(bytes, key.public_key());
  auto manifest = qb::launcher_install::parse_launcher_manifest(qb::test::make_envelope(bytes, key), key.public_key());
  if (manifest) {
    const auto& file = manifest->file;
    if (manifest->version == 0 || file.sha256.size() != 64 || file.size < qb::launcher_install::kMinLauncherSize ||
        file.size > qb::launcher_install::kMaxLauncherSize) {
      __builtin_trap();
    }
  }
  return 0;
}

// The signed envelope and the client manifest a release server sends. The envelope goes through the
// whole check (its signature fails for almost every input); the document inside goes through the
// manifest rules directly, as it would once a signature holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

#include "client_install/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qb::client_install::PublicKey key{};
  (void)qb::client_install::parse_client_manifest(bytes, key);
  if (const auto document = qb::read_json(bytes)) {
    if (auto manifest = qb::client_install::check_client_manifest(*document)) {
      for (const auto& entry : manifest->files) (void)qb::client_install::has_program_extension(entry.path);
    }
  }
  return 0;
}

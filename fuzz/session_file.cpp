// The session file: the protected blob as it lies in the data folder (the user-data protection's
// version byte, nonce and tag), and the plaintext it opens to ({"expires","name","token"}).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/stored_session.hpp"
#include "platform/data_protection.hpp"

namespace {

constexpr std::string_view kEntropy = "https://accounts.example/";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The user key goes into a folder of this run's own, never into the user's real one.
  static std::string folder = [] {
    char name[] = "/tmp/qb-fuzz-session-XXXXXX";
    const char* made = ::mkdtemp(name);
    return std::string(made ? made : "/tmp");
  }();
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto opened = qb::platform::unprotect_user_data(bytes, kEntropy)) {
    (void)qb::account::parse_session_plaintext(*opened, 0);
  }
  for (const std::uint64_t now : {std::uint64_t{0}, std::uint64_t{1767225600}}) {
    if (auto session = qb::account::parse_session_plaintext(bytes, now)) {
      // What is accepted is written back as the same session.
      const auto again = qb::account::parse_session_plaintext(qb::account::session_plaintext(*session), now);
      if (!again || !(*again == *session)) __builtin_trap();
    }
  }
  return 0;
}

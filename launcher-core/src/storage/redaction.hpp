#pragma once
// Redaction shared by the launcher event log and the diagnostics report: identity values, IPv4
// addresses and long hex runs are replaced, and a text that names a credential is never written.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace qb::storage {

inline constexpr std::array<std::string_view, 7> kSensitiveKeyWords = {
    "session_token", "access_token", "authorization", "cookie:", "password=", "bridge_token", "api_discovery"};

inline constexpr std::string_view kSensitiveOmitted = "<sensitive error details omitted>";

// Whether the text, lower-cased (ASCII), holds one of the sensitive key words.
bool names_sensitive_key(std::string_view text);

bool is_ipv4_text(std::string_view text);
std::string redact_token(std::string_view word);
std::string redact_identity_text(std::string_view text, std::string_view user_profile, std::string_view player_name,
                                 std::string_view server_address);

// The rest of the first line that begins with the prefix; empty when there is none.
std::string settings_value_with_prefix(std::string_view settings_text, std::string_view prefix);

// The three identity values of a data root, read afresh: USERPROFILE (when valid Unicode) and the
// player name and server address of the settings file (empty when it can't be read).
struct IdentityValues {
  std::string user_profile;
  std::string player_name;
  std::string server_address;
};
IdentityValues read_identity_values(const std::filesystem::path& root);

inline std::string redact_identity_text(std::string_view text, const IdentityValues& id) {
  return redact_identity_text(text, id.user_profile, id.player_name, id.server_address);
}

}  // namespace qb::storage

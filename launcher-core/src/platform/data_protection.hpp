#pragma once
// Data protection for the current user: what the Windows data-protection service (DPAPI,
// CryptProtectData / CryptUnprotectData in the user's scope, no prompt) gives the launcher. A blob made
// here can be opened only by the same user and only with the same entropy; a changed byte, other
// entropy or another user's blob is refused.
//
// Windows: DPAPI itself. Linux: AES-256-GCM under a per-user key of 32 random bytes kept in the
// owner-only file "quillbrook-data-protection.key" of the user's local data folder ("Quillbrook" below
// the folder LOCALAPPDATA names, shared by every install of the user, as the DPAPI user key is). The
// key file is created once, with exclusive creation, and never rewritten. The entropy is the
// associated data of the cipher; a blob is one version byte, the 12-byte nonce, the cipher text and
// the 16-byte tag.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb::platform {

// "quillbrook-data-protection.key"
inline constexpr std::string_view kDataProtectionKeyName = "quillbrook-data-protection.key";

// Where the user's protection key lives (Linux); failure when the local data folder is unknown.
Result<std::filesystem::path> data_protection_key_path();

// Forgets the user's protection key with the rest of the local account data, so that nothing protected
// before can be opened again. Windows: nothing (DPAPI keeps the user key itself). Linux: the key file
// is deleted (a link at its name is removed as the link). Failures are ignored.
void remove_data_protection_key();

// Protects the bytes for the current user; on Linux creates the user key when there is none yet.
Result<std::string> protect_user_data(std::string_view data, std::string_view entropy);

// Opens a blob made by protect_user_data with the same entropy. The failure is the system's text for
// invalid data when the blob was not made for this user and entropy or was changed.
Result<std::string> unprotect_user_data(std::string_view blob, std::string_view entropy);

}  // namespace qb::platform

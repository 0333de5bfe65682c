// Win32 backend of the user data protection: DPAPI itself, in the user's scope, without a prompt.
// There is no key file on Windows: the system keeps the user's key.
#include <windows.h>
#include <dpapi.h>

#include "platform/data_protection.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Takes the system's output blob, wiping and freeing it.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return bytes;
}

}  // namespace

Result<std::filesystem::path> data_protection_key_path() {
  return fail("Ключ защиты данных хранит Windows");
}

Result<std::string> protect_user_data(std::string_view data, std::string_view entropy) {
  DATA_BLOB in = blob_of(data);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(win32::last_error_text());
  }
  return take(out);
}

Result<std::string> unprotect_user_data(std::string_view blob, std::string_view entropy) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(win32::last_error_text());
  }
  return take(out);
}

}  // namespace qb::platform

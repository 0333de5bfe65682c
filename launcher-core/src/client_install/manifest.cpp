/*
 * Turns a signed release envelope into a checked list of files, and supplies path and number rules
 * that the integrity check also uses. Data passes the signature check first, then the tests of
 * game, platform and version, then the tests of each file, and last those of the whole set; the
 * first failure returns its error text. The resulting manifest owns its strings, whereas the
 * separate lenient index only borrows them from the JSON it was given.
 */
#include "client_install/manifest.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "client_install/release_source.hpp"
#include "util/hex.hpp"

namespace qb::client_install {

namespace {

constexpr std::string_view kExportersPrefix = "support/exporters/";

bool is_class_path_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '-' ||
         c == '.' || c == '_';
}

// Accepts class files at any depth below the prefix, for example "support/exporters/a/B$1.class".
// The prefix has 18 characters, so the limit of 219 on the rest caps the whole path at 237.
bool matches_class_rule(std::string_view path) {
  if (!path.starts_with(kExportersPrefix)) return false;
  const std::string_view rest = path.substr(kExportersPrefix.size());
  if (rest.size() < 6 || rest.size() > 219) return false;
  if (!path.ends_with(".class")) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t slash = rest.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
    const std::string_view segment = rest.substr(start, end - start);
    // Refusing a dot at either end of a segment rules out "." and ".." as well as a bare ".class",
    // and names ending in a dot, which Windows would shorten to another name. Empty segments catch
    // doubled slashes.
    if (segment.empty() || segment.front() == '.' || segment.back() == '.') return false;
    for (const char c : segment) {
      if (!is_class_path_byte(static_cast<unsigned char>(c))) return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool is_lower_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_lower_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

// The parser stores a non-negative integer as unsigned; the signed branch serves values built in
// code. A number such as 1.0, or one too large for 64 bits, is held as floating point and gives
// none.
std::optional<std::uint64_t> json_unsigned_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// The comparison is exact, case included. The result is the caller's own view, so it lives only as
// long as the text passed in.
std::optional<std::string_view> match_release_file_path(std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  for (const std::string_view fixed : kReleaseFixedPaths) {
    if (fixed.size() == path->size() && fixed == *path) return path;
  }
  if (path->size() >= kExportersPrefix.size() && matches_class_rule(*path)) return path;
  return std::nullopt;
}

bool has_program_extension(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = name.rfind('.');
  // A name that only starts with a dot has no extension here: ".exe" gives false, while
  // "bin/Tool.EXE" is cut to "Tool.EXE", lower-cased to "exe" and found.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  char lower[3];
  for (int i = 0; i < 3; ++i) {
    const char c = ext[static_cast<std::size_t>(i)];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static constexpr std::array<std::string_view, 10> kPrograms = {"bat", "cmd", "com", "cpl", "dll",
                                                                  "exe", "ocx", "ps1", "scr", "vbs"};
  const std::string_view l(lower, 3);
  for (const std::string_view p : kPrograms) {
    if (p == l) return true;
  }
  return false;
}

Result<ClientManifest> check_client_manifest(const nlohmann::json& doc) {
  constexpr std::string_view kOtherGame = "Манифест относится к другой версии игры или платформе";
  if (!doc.is_object()) return fail(std::string(kOtherGame));
  const auto format = doc.find("format");
  // A missing value from json_unsigned_integer also differs from 1, so a format written as text or
  // as 1.0 is refused like a wrong number.
  if (format == doc.end() || json_unsigned_integer(*format) != std::optional<std::uint64_t>(1)) {
    return fail(std::string(kOtherGame));
  }
  const auto minecraft = doc.find("minecraft");
  if (minecraft == doc.end() || !minecraft->is_string() || minecraft->get_ref<const std::string&>() != "26.3") {
    return fail(std::string(kOtherGame));
  }
  const auto platform = doc.find("platform");
  if (platform == doc.end() || !platform->is_string() ||
      platform->get_ref<const std::string&>() != "windows-x64") {
    return fail(std::string(kOtherGame));
  }

  ClientManifest manifest;
  const auto version = doc.find("version");
  const auto version_value = version == doc.end() ? std::nullopt : json_unsigned_integer(*version);
  if (!version_value) return fail("В манифесте нет версии выпуска");
  manifest.version = *version_value;

  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array() || files->size() > kMaxManifestFiles) {
    return fail("Некорректный список файлов выпуска");
  }

  // Holds views into the JSON document, not into manifest.files, so moving the entries about
  // cannot invalidate them; the document outlives the set.
  std::unordered_set<std::string_view> seen;
  manifest.files.reserve(files->size());
  for (const auto& item : *files) {
    std::optional<std::string_view> path;
    if (item.is_object()) {
      const auto p = item.find("path");
      if (p != item.end() && p->is_string()) path = p->get_ref<const std::string&>();
    }
    // An item that is no object, or has no text path, leaves path empty and fails here, so the
    // lookups below work on an object.
    if (!match_release_file_path(path)) return fail("Неподдерживаемый путь в выпуске клиента");
    if (!seen.insert(*path).second) return fail("Дублирование пути в выпуске клиента");
    const auto sha = item.find("sha256");
    if (sha == item.end() || !sha->is_string() || !is_lower_sha256(sha->get_ref<const std::string&>())) {
      return fail("Некорректная SHA-256 в выпуске клиента");
    }
    const auto size = item.find("size");
    const auto size_value = size == item.end() ? std::nullopt : json_unsigned_integer(*size);
    // An empty file is refused, and a file of exactly 512 MiB is still accepted.
    if (!size_value || *size_value < 1 || *size_value > kMaxReleaseFileSize) {
      return fail("Некорректный размер файла выпуска");
    }
    manifest.files.push_back({std::string(*path), sha->get<std::string>(), *size_value});
  }

  for (const std::string_view required : kRequiredReleaseFiles) {
    // An empty files array passes the list check above and is stopped here. "support/LICENSE" may
    // be absent, as it is not in the required table.
    if (!seen.contains(required)) return fail("Манифест клиента неполон");
  }
  std::uint64_t total = 0;
  for (const auto& entry : manifest.files) total += entry.size;  // at most 350 * 512 MiB: no overflow
  // The limit covers the sum: three files of 400 MiB each pass the single-file test but add up to
  // 1200 MiB and are refused. Exactly 1 GiB passes.
  if (total > kMaxReleaseTotalSize) return fail("Манифест клиента неполон");
  return manifest;
}

Result<ClientManifest> parse_client_manifest(std::string_view envelope_bytes, const PublicKey& key) {
  auto document = verify_signed_envelope(envelope_bytes, key);
  // The envelope's error text is handed on unchanged, and no manifest field is looked at before
  // the signature has been accepted.
  if (!document) return fail(std::move(document.error()));
  return check_client_manifest(*document);
}

// Skips unusable items instead of failing, and checks neither the paths nor the form of the
// digests, so a caller must not take an entry as a validated one. Anything but an array gives an
// empty map.
std::unordered_map<std::string_view, IndexedFile> index_files_by_path(const nlohmann::json& items) {
  std::unordered_map<std::string_view, IndexedFile> out;
  if (!items.is_array()) return out;
  out.reserve(items.size());
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto path = item.find("path");
    const auto size = item.find("size");
    const auto sha = item.find("sha256");
    if (path == item.end() || !path->is_string() || size == item.end() || sha == item.end() || !sha->is_string()) {
      continue;
    }
    const auto size_value = json_unsigned_integer(*size);
    if (!size_value) continue;
    out.insert_or_assign(std::string_view(path->get_ref<const std::string&>()),
                         IndexedFile{*size_value, sha->get_ref<const std::string&>()});
  }
  return out;
}

}  // namespace qb::client_install

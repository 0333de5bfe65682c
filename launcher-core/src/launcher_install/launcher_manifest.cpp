/*
 * Turns the signed envelope of a launcher manifest into a record for the self-update, or into one
 * error text. The envelope is verified first, and the field checks read only the document which
 * that verification returns. For required members, absence and a wrong type fail alike; the
 * release channel may be absent, and the self-update then decides whether that is acceptable.
 */
#include "launcher_install/launcher_manifest.hpp"

#include <nlohmann/json.hpp>

#include "client_install/release_source.hpp"
#include "platform/launcher_files.hpp"
#include "util/hex.hpp"

namespace qb::launcher_install {

namespace {

constexpr std::string_view kOtherApplication = "Манифест относится к другому приложению.";

// The member when present.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  // The returned pointer refers into the object, so it must not outlive the document.
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const nlohmann::json* value, std::string_view expected) {
  // The type test has to come before get_ref, which throws when the value is not a string.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  return client_install::json_unsigned_integer(*value);
}

bool is_sha256_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    // Upper-case digits are refused, not converted.
    if (!is_lower_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::string launcher_manifest_name() {
  return "launcher-" + std::string(platform::launcher_platform_name()) + ".json";
}

std::optional<storage::ReleaseChannel> parse_release_channel(std::string_view text) {
  if (text == "public") return storage::ReleaseChannel::Public;
  if (text == "test") return storage::ReleaseChannel::Test;
  if (text == "dev") return storage::ReleaseChannel::Dev;
  return std::nullopt;
}

Result<LauncherManifest> parse_launcher_manifest(std::string_view envelope_bytes,
                                                 const client_install::PublicKey& key) {
  auto document = client_install::verify_signed_envelope(envelope_bytes, key);
  if (!document) return fail(std::move(document.error()));
  const nlohmann::json& doc = *document;
  // An empty optional never equals 1, so a missing or non-integer format fails here as well.
  if (!doc.is_object() || unsigned_member(doc, "format") != 1u) return fail(std::string(kOtherApplication));
  if (!is_string_equal(member(doc, "kind"), kLauncherManifestKind) ||
      !is_string_equal(member(doc, "platform"), platform::launcher_platform_name())) {
    return fail(std::string(kOtherApplication));
  }
  const auto version = unsigned_member(doc, "version");
  if (!version || *version == 0) return fail("В манифесте нет версии лаунчера.");
  const auto* sha256 = member(doc, "sha256");
  if (!is_sha256_text(sha256)) return fail("Некорректная SHA-256 лаунчера.");
  const auto size = unsigned_member(doc, "size");
  // Both bounds are inclusive: 1024 and 67108864 pass, 1023 and 67108865 fail.
  if (!size || *size < kMinLauncherSize || *size > kMaxLauncherSize) return fail("Некорректный размер лаунчера.");
  LauncherManifest manifest;
  // Absent and unknown are different cases: no member leaves the channel empty, while a text such
  // as "Public" with a capital letter is an error.
  if (const auto* channel = member(doc, "release_channel"); channel != nullptr) {
    if (!channel->is_string()) return fail("Некорректный канал выпуска лаунчера.");
    manifest.release_channel = parse_release_channel(channel->get_ref<const std::string&>());
    if (!manifest.release_channel) return fail("Некорректный канал выпуска лаунчера.");
  }
  // The file name is the fixed launcher name and is not read from the manifest.
  manifest.file = {std::string(kLauncherExeName), sha256->get<std::string>(), *size};
  manifest.version = *version;
  return manifest;
}

}  // namespace qb::launcher_install

/*
 * Turns a session's profile properties into local skin and cape files, downloading an image only
 * when the cache holds no valid copy. The chosen property's base64 JSON yields up to two URLs, and
 * each is reduced to its hex hash; the cache name and the fetched path are built from that hash,
 * not from the URL. Both downloads run in one task over one client, with file work and PNG
 * decoding on the blocking pool. One PNG check judges cached files and fresh bodies alike, so a
 * damaged cache entry is fetched again.
 */
#include "appearance/textures.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "appearance/png_decode.hpp"
#include "util/async.hpp"
#include "platform/bounded_read.hpp"
#include "platform/platform.hpp"
#include "storage/link_refusal.hpp"
#include "util/base64.hpp"
#include "util/blocking_pool.hpp"
#include "platform/file_io.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"
#include "util/sha.hpp"
#include "util/utf8.hpp"

namespace qb::appearance {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTexturePathPrefix = "/texture/";

// A view, not a copy: valid only while the text's storage lives.
std::span<const std::uint8_t> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A member of an object by key, when the value is an object and has it.
const nlohmann::json* member(const nlohmann::json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

// Each key goes one object deeper. A missing step turns `at` into null, and member passes null
// through, so one test after the loop covers every level.
std::optional<std::string> text_at(const nlohmann::json& root, const std::vector<std::string>& keys) {
  const nlohmann::json* at = &root;
  for (const auto& key : keys) at = member(at, key);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// The cache is player data: no path in it may be a link.
bool free_of_links(const std::vector<fs::path>& paths) {
  // Only an error counts against a path. One that does not exist yet still gives a value, which
  // the first download into an empty cache relies on.
  return std::ranges::all_of(paths, [](const fs::path& p) { return storage::ensure_not_link(p).has_value(); });
}

}  // namespace

// The URL's host is lower-cased but `host` is not, so the caller must pass it in lower case. The
// hash keeps its letter case, so "AB" and "ab" get different cache names.
std::optional<std::string> texture_hash(std::string_view url, std::string_view host) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return std::nullopt;
  if (!parsed->has_authority() || ascii_lower(parsed->encoded_host()) != host) return std::nullopt;
  // A port is tolerated when it is empty or the scheme's own: https with :443 passes, https with
  // :80 does not.
  if (parsed->has_port() && !parsed->port().empty()) {
    const std::uint16_t default_port = scheme == boost::urls::scheme::https ? 443 : 80;
    if (parsed->port_number() != default_port) return std::nullopt;
  }
  if (!parsed->encoded_user().empty() || parsed->has_password() || parsed->has_query() || parsed->has_fragment()) {
    return std::nullopt;
  }
  const std::string_view path = parsed->encoded_path();
  if (!path.starts_with(kTexturePathPrefix)) return std::nullopt;
  // The path is tested still encoded, so a percent escape or a second slash, as in
  // "/texture/ab/cd", fails the hex test. What passes can be put into a path as it is.
  const std::string_view hash = path.substr(kTexturePathPrefix.size());
  if (hash.empty() || hash.size() > 64 || !std::ranges::all_of(hash, is_hex_digit)) return std::nullopt;
  return std::string(hash);
}

// "ab" is hashed as the four bytes 61 00 62 00. This form holds for ASCII only, which
// texture_hash's hex test ensures.
std::string texture_cache_name(std::string_view hash) {
  // UTF-16LE of an ASCII text: each character, then a zero byte.
  std::string utf16;
  utf16.reserve(hash.size() * 2);
  for (char c : hash) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  return sha1_hex(utf16);
}

std::string texture_cache_prefix(std::string_view cache_name) { return std::string(cache_name.substr(0, 2)); }

// Skins need no separate size check: skin mode makes the decoder refuse wrong dimensions before it
// reads pixels.
bool validate_texture_png(std::string_view bytes, TextureKind kind) {
  if (kind == TextureKind::Skin) return decode_png_rgba(byte_span(bytes), true).has_value();
  // A cape's size is checked before any pixel buffer is made for it.
  auto size = read_png_size(byte_span(bytes));
  // At four bytes a pixel, the largest accepted cape takes 1024 × 1024 × 4 bytes, or 4 MiB.
  if (!size || size->width > 1024 || size->height > 1024) return false;
  return decode_png_rgba(byte_span(bytes), false).has_value();
}

bool check_texture_png(std::optional<std::string> bytes, TextureKind kind) {
  if (!bytes) return false;
  const bool valid = validate_texture_png(*bytes, kind);
  bytes.reset();
  return valid;
}

// All parameters but `client` are held by value in the coroutine's frame, so they survive its
// suspensions; the caller must keep `client` alive until the download completes.
asio::awaitable<std::optional<fs::path>> download_texture(std::optional<std::string> url, fs::path cache_folder,
                                                          const net::HttpClient& client, TextureKind kind,
                                                          TextureConfig config) {
  if (!url) co_return std::nullopt;
  const auto hash = texture_hash(*url, config.host);
  if (!hash) co_return std::nullopt;
  const std::string name = texture_cache_name(*hash);
  const fs::path folder = cache_folder / texture_cache_prefix(name);
  const fs::path file = folder / name;
  // The process id keeps two launcher processes that fetch the same texture from sharing a
  // temporary file.
  const fs::path temp = folder / fmt::format("{}.{}.tmp", name, platform::process_id());
  const std::vector<fs::path> own_paths{cache_folder.parent_path(), cache_folder, folder, file, temp};
  // The cache's file work and the PNG decoding go to the blocking pool, away from the runtime's workers
  // (the work takes its own copies: it may outlive this task when the runtime stops).
  enum class Cached { Refused, Valid, Missing };
  // Refused ends the task without a download. An absent, unreadable, oversized or invalid file is
  // Missing instead, and a fresh download may replace it.
  auto look_up = [own_paths, file, kind] {
    if (!free_of_links(own_paths)) return Cached::Refused;
    if (auto cached = platform::read_file_bounded(file, kTextureBodyCap); cached && !cached->too_large) {
      if (check_texture_png(std::move(cached->bytes), kind)) return Cached::Valid;
    }
    return Cached::Missing;
  };
  const Cached cached = co_await run_blocking(blocking_pool().get_executor(), std::move(look_up));
  if (cached == Cached::Refused) co_return std::nullopt;
  if (cached == Cached::Valid) co_return file;

  // Always over HTTPS, to the texture host's default port; the URL's own scheme and port are not used.
  boost::urls::url fetch;
  fetch.set_scheme_id(boost::urls::scheme::https);
  fetch.set_encoded_host(config.host);
  if (config.port) fetch.set_port_number(*config.port);
  fetch.set_encoded_path(std::string(kTexturePathPrefix) + *hash);
  net::HttpRequest request;
  request.url = std::move(fetch);
  auto response = co_await client.send(std::move(request));
  if (!response || (response->status() >= 400 && response->status() <= 599)) co_return std::nullopt;
  // A declared length over the cap saves reading the body. The header may be absent, so read_body
  // gets the same cap.
  if (auto declared = response->content_length(); declared && *declared > kTextureBodyCap) co_return std::nullopt;
  auto body = co_await response->read_body(kTextureBodyCap);
  if (!body) co_return std::nullopt;
  auto keep = [own_paths, folder, file, temp, bytes = std::move(*body), kind] {
    // Checked before the disk is touched: a bad body leaves neither a folder nor a file behind.
    if (!validate_texture_png(bytes, kind)) return false;
    // The links are checked again because the first look came before the download, and the folder
    // may have been created only now.
    if (!create_folder_all(folder) || !free_of_links(own_paths)) return false;
    return write_file_atomic(file, bytes, temp).has_value();
  };
  if (!co_await run_blocking(blocking_pool().get_executor(), std::move(keep))) co_return std::nullopt;
  co_return file;
}

asio::awaitable<std::pair<std::optional<fs::path>, std::optional<fs::path>>> download_skin_and_cape(
    std::optional<std::string> skin_url, std::optional<std::string> cape_url, fs::path cache_folder,
    const net::HttpClient& client, TextureConfig config) {
  // The && operator cancels the other side only when one throws. A failed download is an ordinary
  // empty optional, so a missing cape does not cut off the skin.
  auto [skin, cape] = co_await (download_texture(std::move(skin_url), cache_folder, client, TextureKind::Skin, config) &&
                                download_texture(std::move(cape_url), cache_folder, client, TextureKind::Cape, config));
  co_return std::pair{std::move(skin), std::move(cape)};
}

asio::awaitable<ProfileTextures> fetch_profile_textures(std::vector<nlohmann::json> properties, fs::path game_folder,
                                                        TextureConfig config) {
  // Takes the first match only: if its value turns out unusable, later properties are not tried.
  const auto chosen = std::ranges::find_if(properties, [](const nlohmann::json& p) {
    const auto* name = member(&p, "name");
    const auto* signature = member(&p, "signature");
    return name != nullptr && name->is_string() && name->get_ref<const std::string&>() == "textures" &&
           signature != nullptr && signature->is_string();
  });
  if (chosen == properties.end()) co_return ProfileTextures{};
  const auto* value = member(&*chosen, "value");
  // The cap applies to the encoded text, before decoding: 16384 base64 characters give at most
  // 12288 bytes.
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().size() > kTexturesValueCap) {
    co_return ProfileTextures{};
  }
  auto decoded = base64_decode(value->get_ref<const std::string&>());
  if (!decoded) co_return ProfileTextures{};
  const auto read = read_json(*decoded);
  if (!read) co_return ProfileTextures{};
  const nlohmann::json& textures = *read;
  net::HttpClientBuilder builder;
  builder.pinned = config.pinned;
  builder.trust_anchors_pem = config.trust_anchors_pem;
  builder.request_timeout = config.request_timeout;
  auto client = net::build_http_client(builder);
  if (!client) co_return ProfileTextures{};

  const fs::path cache_folder = game_folder / "assets/skins";
  // Read before the downloads (g++ 12 mishandles braced temporaries inside a co_await expression).
  const std::vector<std::string> skin_keys{"textures", "SKIN", "url"};
  const std::vector<std::string> cape_keys{"textures", "CAPE", "url"};
  const std::vector<std::string> model_keys{"textures", "SKIN", "metadata", "model"};
  auto skin_url = text_at(textures, skin_keys);
  auto cape_url = text_at(textures, cape_keys);
  // An absent or non-text model is an empty optional, which compares unequal, so `slim` is then
  // false.
  const bool slim = text_at(textures, model_keys) == "slim";
  // `client` is a local of this frame, lent by reference; awaiting both downloads here keeps it
  // alive for them.
  auto [skin, cape] = co_await download_skin_and_cape(std::move(skin_url), std::move(cape_url), cache_folder,
                                                      *client, config);
  co_return ProfileTextures{std::move(skin), std::move(cape), slim};
}

// Not a coroutine itself: the arguments move into the other overload's frame, so nothing refers
// back to this call once it returns.
asio::awaitable<ProfileTextures> fetch_profile_textures(std::vector<nlohmann::json> properties, fs::path game_folder) {
  return fetch_profile_textures(std::move(properties), std::move(game_folder), TextureConfig{});
}

}  // namespace qb::appearance

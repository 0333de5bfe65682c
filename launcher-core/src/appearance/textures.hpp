#pragma once
// The player's skin and cape for a game start: the "textures" profile property of the game session
// decoded, both images fetched from the game vendor's texture host only, checked as PNGs of the right
// size and kept in the cache folder "assets/skins" of the game folder. Nothing here fails the launch:
// whatever goes wrong leaves that texture out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "qb/build_config.hpp"

namespace qb::appearance {

namespace fs = std::filesystem;

enum class TextureKind { Skin, Cape };

struct ProfileTextures {
  std::optional<fs::path> skin;
  std::optional<fs::path> cape;
  bool slim = false;
  friend bool operator==(const ProfileTextures&, const ProfileTextures&) = default;
};

inline constexpr std::size_t kTexturesValueCap = 16384;
inline constexpr std::uint64_t kTextureBodyCap = 1048576;

struct TextureConfig {
  std::string host = std::string(build::texture_host);
  std::chrono::milliseconds request_timeout{3000};  // each whole request
  // Beside the system trust store.
  std::vector<std::string> trust_anchors_pem;
  // Names answered without the system resolver (the system resolver for the rest).
  std::vector<net::PinnedHost> pinned;
  // The port the fetch connects to; none: the https default. (The URL itself never names one.)
  std::optional<std::uint16_t> port;
};

// The skin and cape of the first "textures" property with a "signature"; no error ever.
boost::asio::awaitable<ProfileTextures> fetch_profile_textures(std::vector<nlohmann::json> properties,
                                                               fs::path game_folder, TextureConfig config);
boost::asio::awaitable<ProfileTextures> fetch_profile_textures(std::vector<nlohmann::json> properties,
                                                               fs::path game_folder);

// Both downloads at once in one task; completes when both have.
boost::asio::awaitable<std::pair<std::optional<fs::path>, std::optional<fs::path>>> download_skin_and_cape(
    std::optional<std::string> skin_url, std::optional<std::string> cape_url, fs::path cache_folder,
    const net::HttpClient& client, TextureConfig config);

// The cache file of the texture (a valid cached one, or freshly downloaded and checked), or none.
boost::asio::awaitable<std::optional<fs::path>> download_texture(std::optional<std::string> url,
                                                                 fs::path cache_folder,
                                                                 const net::HttpClient& client,
                                                                 TextureKind kind, TextureConfig config);

// The texture hash of a URL that passes every rule (http or https, exactly `host`, no port, user,
// password, query or fragment, path "/texture/" and 1 to 64 hex digits), else none.
std::optional<std::string> texture_hash(std::string_view url, std::string_view host);

// SHA-1 over the UTF-16LE form of the hash, 40 lower-case hex digits.
std::string texture_cache_name(std::string_view hash);
// The first two characters of a cache name.
std::string texture_cache_prefix(std::string_view cache_name);

// A PNG whose header and first frame decode within the memory limit and whose size suits the kind:
// a skin 64 wide and 32 or 64 high, a cape at most 1024 in each direction.
bool validate_texture_png(std::string_view bytes, TextureKind kind);
// False for no bytes, else validate_texture_png; the bytes are released.
bool check_texture_png(std::optional<std::string> bytes, TextureKind kind);

}  // namespace qb::appearance

#pragma once
// The texture host stand-in: an HTTPS server on loopback (certificate from the test CA) serving PNGs
// at "/texture/{hash}", with scripted statuses, declared sizes, stalls and drops per hash; unknown
// hashes answer 404. Every request is recorded. Also the PNG fixtures the texture checks are fed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tls/loopback_server.hpp"

namespace qb::test {

class TextureHostStandIn {
 public:
  explicit TextureHostStandIn(const standin::TestCa& ca, std::vector<std::string> names = {"localhost", "127.0.0.1"},
                              std::uint16_t port = 0);

  // Serves the bytes for the hash (200, exact length).
  void serve(const std::string& hash, std::string png);
  // Answers the hash with this reply instead.
  void script(const std::string& hash, standin::ScriptedReply reply);

  std::vector<standin::RecordedRequest> requests() const { return server_.requests(); }
  std::uint16_t port() const { return server_.port(); }
  standin::LoopbackServer& server() { return server_; }

 private:
  std::mutex mutex_;
  std::map<std::string, standin::ScriptedReply> replies_;
  standin::LoopbackServer server_;
};

// A valid RGBA PNG of this size, opaque grey; with pad_to, grown to exactly that many bytes by a private
// ancillary chunk before IEND (pad_to must leave room for the chunk's 12 bytes).
std::string png_fixture(std::uint32_t width, std::uint32_t height, std::size_t pad_to = 0);

// The demo player's look: a 64 × 64 skin whose face (and hat layer) is drawn so it is known at a
// glance, and a 64 × 32 cape.
std::string demo_skin_png();
std::string demo_cape_png();

}  // namespace qb::test

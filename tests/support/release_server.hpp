#pragma once
// The real release tooling driven from tests and benchmarks: the release tool (key pairs, release
// trees, signed envelopes) and the loopback release server process with its request log and scripted
// faults.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "client_install/release_source.hpp"
#include "platform/process.hpp"

namespace qb::test {

namespace fs = std::filesystem;

// The path of a tool built with the project: tools/<name>/<name>.
fs::path tool_path(const std::string& name);

// Runs a program to its end; throws with its output when it fails.
void run_program(const fs::path& program, const std::vector<std::string>& arguments);

// A key pair made by the release tool.
struct ReleaseKey {
  fs::path private_file;
  fs::path public_file;
  client_install::PublicKey public_key{};
};
ReleaseKey make_release_key(const fs::path& folder);

// `release build`: serves every file below `files` under TREE/{channel prefix}; returns the manifest
// envelope's path.
fs::path build_release_tree(const ReleaseKey& key, const fs::path& files, const fs::path& tree,
                            const std::string& channel, std::uint64_t version);

// The ten required files of a small client release with the stand-in preparation program, by path.
std::map<std::string, std::string> client_release_contents();

// `release launcher`: serves the executable under TREE/{channel prefix}files/ and writes the signed
// launcher manifest naming `release_channel` ("none": no channel; default: the channel itself); returns
// the manifest's path.
fs::path build_launcher_release(const ReleaseKey& key, const fs::path& executable, const fs::path& tree,
                                const std::string& channel, std::uint64_t version,
                                const std::optional<std::string>& release_channel = std::nullopt);

// `release sign`: wraps the manifest bytes in a signed envelope at `out`.
void sign_manifest(const ReleaseKey& key, const fs::path& manifest, const fs::path& out);

// One answered request from the server's log.
struct ServedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> range;
  std::uint64_t connection = 0;
  int status = 0;
  int fault = -1;
  int concurrent = 0;
};

// The release server as a child process on a loopback port (0: an ephemeral one). Killed when dropped.
class ReleaseServer {
 public:
  explicit ReleaseServer(const fs::path& tree, const nlohmann::json& script = nlohmann::json::array(),
                         std::uint16_t port = 0);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::uint16_t port() const { return port_; }
  boost::urls::url base_url() const;
  // Replaces the fault rules of the running server.
  void set_script(const nlohmann::json& script);
  std::vector<ServedRequest> requests() const;
  // Requests whose path ends with the text.
  std::vector<ServedRequest> requests_for(const std::string& path_suffix) const;
  void stop();

 private:
  fs::path log_;
  fs::path script_file_;
  std::optional<platform::ChildProcess> child_;
  std::uint16_t port_ = 0;
};

// A channel prefix's served folder below a tree.
std::string channel_prefix(const std::string& channel);

}  // namespace qb::test

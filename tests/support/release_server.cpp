/*
 * Drives the built release tools as child processes, so tests work with real key files, signed
 * trees and a live loopback server. A key comes first, because the build, launcher and sign
 * commands take its private file. The tree they write can then be given to a ReleaseServer. The
 * server process and the test share two files in a scratch folder: the script with the fault
 * rules, read through a path argument, and the request log, which requests() parses. Failures to
 * start or finish a program surface as exceptions.
 */
#include "support/release_server.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "util/base64.hpp"
#include "platform/random.hpp"

#include "support/temp_dir.hpp"

namespace qb::test {

namespace {

// Strips line ends from the back only: "abc=\r\n" becomes "abc=", while spaces and inner line
// breaks stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

fs::path tool_path(const std::string& name) { return fs::path(QB_TOOLS_DIR) / name / name; }

void run_program(const fs::path& program, const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.stdout_mode = platform::StdioMode::Pipe;
  spec.stderr_mode = platform::StdioMode::Inherit;
  auto child = platform::spawn_process(spec);
  if (!child) throw std::runtime_error("cannot start " + program.string() + ": " + child.error());
  std::string output;
  // Standard output is drained before the wait. A child that fills the pipe with nobody reading
  // would block, and wait() would then never return.
  for (;;) {
    auto line = child->read_stdout_line();
    // A read error and the end of the output both end the loop; the exit status below decides
    // whether the run failed.
    if (!line || !*line) break;
    output += **line + "\n";
  }
  auto status = child->wait();
  if (!status || !status->success()) throw std::runtime_error(program.string() + " failed: " + output);
}

ReleaseKey make_release_key(const fs::path& folder) {
  fs::create_directories(folder);
  ReleaseKey key{folder / "release.key", folder / "release.pub", {}};
  run_program(tool_path("release"),
              {"keygen", "--private", key.private_file.string(), "--public", key.public_file.string()});
  // The public key file holds base64 text. It must decode to exactly 32 bytes, the size of an
  // Ed25519 public key, because the copy below does no bounds check on its destination.
  auto raw = base64_decode(trimmed(read_text(key.public_file)));
  if (!raw || raw->size() != 32) throw std::runtime_error("bad public key file");
  std::copy(raw->begin(), raw->end(), key.public_key.begin());
  return key;
}

// "public" has no channel segment: it gives "releases/client/", while "beta" would give
// "releases/beta/client/". The closing slash lets a file name be appended directly.
std::string channel_prefix(const std::string& channel) {
  if (channel == "public") return "releases/client/";
  return "releases/" + channel + "/client/";
}

fs::path build_release_tree(const ReleaseKey& key, const fs::path& files, const fs::path& tree,
                            const std::string& channel, std::uint64_t version) {
  run_program(tool_path("release"), {"build", "--key", key.private_file.string(), "--files", files.string(), "--out",
                                     tree.string(), "--channel", channel, "--version", std::to_string(version)});
  // The path is put together here and not read from the tool's output, so it has to agree with the
  // tool's own layout and file name.
  return tree / channel_prefix(channel) / "manifest-windows-x64.json";
}

// The contents are short literals except for two: dxcompiler.dll is 70,002 bytes (70,000 and the
// closing "dx"), and the preparation program is read from the tools folder, so that tool must be
// built before this is called.
std::map<std::string, std::string> client_release_contents() {
  return {
      {"client/quillbrook-game.exe", "#!/bin/sh\necho game\n"},
      {"client/.quillbrook-overlay-build", "overlay build 1\n"},
      {"client/dxcompiler.dll", std::string(70000, 'd') + "dx"},
      {"client/vcruntime140.dll", "vcruntime 140"},
      {"client/vcruntime140_1.dll", "vcruntime 140_1"},
      {"support/quillbrook-prepare.exe", read_text(tool_path("prepare-standin"))},
      {"support/tessark-prepare.exe", "tessark prepare"},
      {"support/research-lock.json", "{\"lock\":1}"},
      {"support/exporters/manifest.json", "{\"exporters\":[]}"},
      {"support/exporter-sources.zip", "PK sources"},
  };
}

fs::path build_launcher_release(const ReleaseKey& key, const fs::path& executable, const fs::path& tree,
                                const std::string& channel, std::uint64_t version,
                                const std::optional<std::string>& release_channel) {
  std::vector<std::string> arguments = {"launcher", "--key",     key.private_file.string(), "--exe",
                                        executable.string(), "--out", tree.string(), "--channel", channel,
                                        "--version", std::to_string(version)};
  // Without a value the option is left out and the tool's default applies. "none" is passed on as
  // ordinary text, so it is not the same as nullopt.
  if (release_channel) {
    arguments.push_back("--release-channel");
    arguments.push_back(*release_channel);
  }
  run_program(tool_path("release"), arguments);
  return tree / channel_prefix(channel) / "launcher-linux-x64.json";
}

void sign_manifest(const ReleaseKey& key, const fs::path& manifest, const fs::path& out) {
  run_program(tool_path("release"), {"sign", "--key", key.private_file.string(), "--manifest", manifest.string(),
                                     "--out", out.string()});
}

ReleaseServer::ReleaseServer(const fs::path& tree, const nlohmann::json& script, std::uint16_t port) {
  // The random suffix keeps servers that run at the same time from sharing a log or a script file.
  const fs::path scratch = fs::temp_directory_path() / ("qb-release-server-" + random_hex(8));
  fs::create_directories(scratch);
  log_ = scratch / "requests.jsonl";
  script_file_ = scratch / "script.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server is started with its path.
  std::ofstream(script_file_) << script.dump();
  platform::ProcessSpec spec;
  spec.program = tool_path("release-server");
  spec.arguments = {"--root",   tree.string(),         "--port", std::to_string(port), "--log", log_.string(),
                    "--script", script_file_.string(), "--exit-with-stdin", "1"};
  // The server ends when this pipe closes: also when the test process dies.
  spec.stdin_mode = platform::StdioMode::Pipe;
  spec.stdout_mode = platform::StdioMode::Pipe;
  spec.stderr_mode = platform::StdioMode::Inherit;
  auto child = platform::spawn_process(spec);
  if (!child) throw std::runtime_error("cannot start the release server: " + child.error());
  // Blocks until the server reports its address, so a constructed object has a known port. An
  // early exit or a different first line is a failed start.
  auto line = child->read_stdout_line();
  if (!line || !*line || (*line)->rfind("listening on ", 0) != 0) {
    throw std::runtime_error("the release server did not start");
  }
  port_ = static_cast<std::uint16_t>(std::stoul((*line)->substr((*line)->rfind(':') + 1)));
  child_.emplace(std::move(*child));
}

// The server is stopped before the folder with its log and script is removed. The error code
// overload keeps a failed removal from throwing out of the destructor.
ReleaseServer::~ReleaseServer() {
  stop();
  std::error_code ec;
  fs::remove_all(log_.parent_path(), ec);
}

// Dropping the child handle ends the process; a second call finds nothing to drop. The log stays
// until destruction, so requests() can still be read after a stop.
void ReleaseServer::stop() { child_.reset(); }

boost::urls::url ReleaseServer::base_url() const {
  return boost::urls::url("http://127.0.0.1:" + std::to_string(port_) + "/");
}

void ReleaseServer::set_script(const nlohmann::json& script) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port_});
  const std::string body = script.dump();
  // Content-Length counts the bytes of the body, and "Connection: close" asks the server to end
  // the stream after its reply, which the read below relies on.
  const std::string request = "PUT /_control/script HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  // Reads until the stream ends. Asio reports that normal end as an error, so it goes into ec
  // instead of being thrown, and the status line alone decides success.
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  if (reply.rfind("HTTP/1.1 204", 0) != 0) throw std::runtime_error("the release server refused the script");
}

// Reads the log from the start on each call, one JSON object per line, so a result is a snapshot
// in log order. Absent members take the defaults given here, such as -1 for the fault.
std::vector<ServedRequest> ReleaseServer::requests() const {
  std::vector<ServedRequest> out;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    ServedRequest r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    // A missing or null range leaves the optional empty, which keeps a request without a range
    // apart from one with an empty text.
    if (j.contains("range") && j["range"].is_string()) r.range = j["range"].get<std::string>();
    // The default's type sets the type read: 0ull keeps the full 64 bits, where a plain 0 would
    // read an int.
    r.connection = j.value("connection", 0ull);
    r.status = j.value("status", 0);
    r.fault = j.value("fault", -1);
    r.concurrent = j.value("concurrent", 0);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ServedRequest> ReleaseServer::requests_for(const std::string& path_suffix) const {
  std::vector<ServedRequest> out;
  for (auto& r : requests()) {
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the suffix. For "/releases/client/a.json" and "a.json" the comparison starts at
    // 23 - 6 = 17. An empty suffix matches every request.
    if (r.path.size() >= path_suffix.size() &&
        r.path.compare(r.path.size() - path_suffix.size(), path_suffix.size(), path_suffix) == 0) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace qb::test

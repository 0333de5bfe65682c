// The accounts service stand-in: HTTPS on loopback with the service's browser sign-in logic
// ("launcher/start", "launcher/browser", "launcher/poll", "launcher/logout", "launcher/game").
//
//   accounts-standin [--host 127.0.0.1] [--port 0] [--ca-out FILE] [--cert-out FILE]
//                    [--name Steve_01] [--token TOKEN] [--expires-in 3600] [--exit-with-stdin 1]
//                    [--releases TREE] [--texture-host NAME --texture-port PORT [--textures-out DIR]]
//
// It makes a fresh test certificate authority, writes its certificate (PEM) to --ca-out and the
// server's own to --cert-out, and prints "listening on HOST:PORT" once it accepts connections (port 0
// picks a free one). "GET /_control/requests" answers every request received so far as a JSON array
// (method, target, headers, body). With --exit-with-stdin it ends when its standard input closes, so
// a test or demo that dies never leaves it behind; otherwise it runs until it is signalled. With
// --releases, "GET /releases/..." answers the files of that release tree (the public channel's
// releases come from the project host). With --texture-host it also runs the texture host on that port
// (a certificate of the same authority for NAME and 127.0.0.1) with the demo player's skin and cape,
// and the game session carries a "textures" property naming both there; --textures-out receives
// skin.png and cape.png, the bytes served. The texture host's address follows as a second line,
// "textures on 127.0.0.1:PORT" (port 0 picks a free one).
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <memory>

#include "support/accounts_stand_in.hpp"
#include "support/texture_host.hpp"
#include "util/base64.hpp"
#include "util/sha.hpp"

namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string ca_out;
  std::string cert_out;
  bool exit_with_stdin = false;
  std::string releases;
  std::string texture_host;
  std::uint16_t texture_port = 0;
  std::string textures_out;
  qb::test::StandInAccount account;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--host") host = value;
    else if (key == "--port") port = static_cast<std::uint16_t>(std::stoul(value));
    else if (key == "--ca-out") ca_out = value;
    else if (key == "--cert-out") cert_out = value;
    else if (key == "--name") account.name = value;
    else if (key == "--token") account.token = value;
    else if (key == "--expires-in") account.expires_in = std::stoll(value);
    else if (key == "--exit-with-stdin") exit_with_stdin = value == "1";
    else if (key == "--releases") releases = value;
    else if (key == "--texture-host") texture_host = value;
    else if (key == "--texture-port") texture_port = static_cast<std::uint16_t>(std::stoul(value));
    else if (key == "--textures-out") textures_out = value;
    else {
      std::cerr << "accounts-standin: unknown option " << key << "\n";
      return 2;
    }
  }

  qb::standin::TestCa ca;
  // The texture host, and the game session's "textures" property pointing at it. The launcher reads the
  // property's signature only as present, so a digest of the value stands in for the vendor's.
  std::unique_ptr<qb::test::TextureHostStandIn> textures;
  if (!texture_host.empty()) {
    textures = std::make_unique<qb::test::TextureHostStandIn>(ca, std::vector<std::string>{texture_host, "127.0.0.1"},
                                                              texture_port);
    const std::string skin = qb::test::demo_skin_png();
    const std::string cape = qb::test::demo_cape_png();
    const std::string skin_name = qb::sha256_hex(skin);
    const std::string cape_name = qb::sha256_hex(cape);
    textures->serve(skin_name, skin);
    textures->serve(cape_name, cape);
    const nlohmann::json value = {
        {"profileName", account.name},
        {"textures",
         {{"SKIN", {{"url", "https://" + texture_host + "/texture/" + skin_name}}},
          {"CAPE", {{"url", "https://" + texture_host + "/texture/" + cape_name}}}}}};
    const std::string encoded = qb::base64_encode(value.dump());
    const nlohmann::json property = {{"name", "textures"}, {"value", encoded}, {"signature", qb::base64_encode(qb::sha256_hex(encoded))}};
    account.game_members += ",\"properties\":" + nlohmann::json::array({property}).dump();
    if (!textures_out.empty() &&
        (!write_text(textures_out + "/skin.png", skin) || !write_text(textures_out + "/cape.png", cape))) {
      std::cerr << "accounts-standin: cannot write the textures\n";
      return 1;
    }
  }
  qb::test::AccountsStandIn service(ca, {"localhost", "127.0.0.1", "::1"}, host, port);
  service.serve_browser_sign_in(account);
  if (!releases.empty()) service.serve_tree("releases/", releases);
  service.on("_control/requests", [&service](const qb::standin::RecordedRequest&) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& r : service.requests()) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : r.headers) headers.push_back({name, value});
      all.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
    }
    return qb::standin::ScriptedReply::json(200, all.dump());
  });
  if ((!ca_out.empty() && !write_text(ca_out, ca.certificate_pem())) ||
      (!cert_out.empty() && !write_text(cert_out, service.certificate_pem()))) {
    std::cerr << "accounts-standin: cannot write the certificate files\n";
    return 1;
  }
  std::cout << "listening on " << host << ":" << service.port() << std::endl;
  if (textures) std::cout << "textures on 127.0.0.1:" << textures->port() << std::endl;

  if (exit_with_stdin) {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

// Client install throughput against the tools a user would pick for the same job, on one release
// close to the manifest's limits (about 1 GiB: large client files of 110-420 MiB and about 300 small
// class files), built with the release tool and served over HTTPS on loopback by nginx, a plain
// static web server, from the release tree as the tool wrote it:
//   install: a fresh run_client_install (download, flush, SHA-256 check, preparation) against
//     curl --parallel --parallel-max 4, then openssl dgst -sha256, then sync of the same files (the
//     same durability), the same without sync, and aria2c -x4 -s4 -j4 --checksum as a reference;
//   up-to-date check: run_client_install on the installed folder against one openssl dgst -sha256
//     over the files the check hashes.
// Every contender runs QB_BENCH_RUNS times (default 5), alternating, page cache warm. Run it from a
// release build (see bench/README.md). QB_BENCH_SCALE (default 1.0) shrinks the large files.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client_install/install.hpp"
#include "runs.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tls/loopback_server.hpp"
#include "support/tls/test_ca.hpp"
#include "platform/file_io.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace qb;

namespace {

struct Release {
  fs::path work;
  fs::path files;
  fs::path tree;
  test::ReleaseKey key;
  std::map<std::string, std::pair<std::string, std::uint64_t>> entries;  // path -> sha256, size
  std::uint64_t total = 0;
};

double scale() {
  const char* s = std::getenv("QB_BENCH_SCALE");
  return s == nullptr ? 1.0 : std::max(0.001, std::atof(s));
}

void write_pattern(const fs::path& path, std::uint64_t size, std::uint32_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::uint64_t left = size; left > 0;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const auto n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

Release build_release(const fs::path& work) {
  Release r;
  r.work = work;
  r.files = r.work / "files";
  r.tree = r.work / "tree";
  const double k = scale();
  auto mib = [&](double n) { return static_cast<std::uint64_t>(n * k * 1048576.0); };
  const std::map<std::string, std::uint64_t> large = {
      {"client/quillbrook-game.exe", mib(420)}, {"client/dxcompiler.dll", mib(230)},
      {"client/vcruntime140.dll", mib(110)},    {"support/exporter-sources.zip", mib(150)},
  };
  std::uint32_t seed = 1;
  for (const auto& [path, size] : large) write_pattern(r.files / path, std::max<std::uint64_t>(size, 1), seed++);
  for (int i = 0; i < 300; ++i) {
    write_pattern(r.files / ("support/exporters/net/quillbrook/export/Part" + std::to_string(i) + ".class"),
                  4096 + static_cast<std::uint64_t>(i) * 97, seed++);
  }
  write_pattern(r.files / "client/vcruntime140_1.dll", 48 * 1024, seed++);
  write_pattern(r.files / "support/tessark-prepare.exe", 200 * 1024, seed++);
  std::ofstream(r.files / "client/.quillbrook-overlay-build") << "bench\n";
  std::ofstream(r.files / "support/research-lock.json") << "{\"lock\":1}";
  std::ofstream(r.files / "support/exporters/manifest.json") << "{\"exporters\":300}";
  fs::copy_file(test::tool_path("prepare-standin"), r.files / "support/quillbrook-prepare.exe");

  r.key = test::make_release_key(r.work / "keys");
  test::build_release_tree(r.key, r.files, r.tree, "test", 1);
  for (const auto& e : fs::recursive_directory_iterator(r.files)) {
    if (!e.is_regular_file()) continue;
    const auto size = fs::file_size(e.path());
    r.entries[fs::relative(e.path(), r.files).generic_string()] = {sha256_file_hex(e.path()).value(), size};
    r.total += size;
  }
  return r;
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// nginx serving the release tree over HTTPS on a free loopback port, with its own configuration and a
// certificate from a certificate authority made for this run. Ended by its process id.
class Nginx {
 public:
  Nginx(const fs::path& prefix, const fs::path& root, const standin::TestCa& ca) : prefix_(prefix) {
    fs::create_directories(prefix / "tmp");
    const auto issued = ca.issue();
    std::ofstream(prefix / "server.crt") << issued.certificate_pem;
    std::ofstream(prefix / "server.key") << issued.private_key_pem;
    std::ofstream(prefix / "ca.pem") << ca.certificate_pem();
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(root);
  }
  ~Nginx() { stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  fs::path ca_file() const { return prefix_ / "ca.pem"; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void start(const fs::path& root) {
    port_ = standin::unused_loopback_port();
    const fs::path conf = prefix_ / "nginx.conf";
    {
      std::ofstream c(conf);
      const std::string p = prefix_.string();
      // As root, the workers would drop to "nobody", who may not enter a private temporary folder.
      if (::geteuid() == 0) c << "user root;\n";
      c << "worker_processes 4;\n"
        << "pid " << p << "/nginx.pid;\n"
        << "error_log " << p << "/error.log warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  access_log off;\n"
        << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
        << "  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << p << "/tmp/body;\n  proxy_temp_path " << p << "/tmp/proxy;\n"
        << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
        << "  scgi_temp_path " << p << "/tmp/scgi;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << " ssl;\n"
        << "    ssl_certificate " << p << "/server.crt;\n    ssl_certificate_key " << p << "/server.key;\n"
        << "    root " << root.string() << ";\n"
        << "  }\n"
        << "}\n";
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("nginx", "nginx", "-p", prefix_.c_str(), "-c", conf.c_str(), "-e", (prefix_ / "error.log").c_str(),
               "-g", "daemon off;", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    if (pid < 0) return;
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it ended: the port was taken, or no nginx
      if (accepts_connections(port_)) {
        pid_ = pid;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  fs::path prefix_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Whether `openssl dgst -sha256 -r` output names every expected digest for its file.
bool digests_match(const fs::path& output, const std::map<fs::path, std::string>& expected) {
  std::ifstream in(output);
  std::map<fs::path, std::string> got;
  for (std::string line; std::getline(in, line);) {
    const auto star = line.find(" *");
    if (star == std::string::npos) return false;
    got[line.substr(star + 2)] = line.substr(0, star);
  }
  return got == expected;
}

struct Bench {
  Release release;
  Nginx& nginx;
  fs::path channel() const { return release.work / "root/runtime/client/test-channel"; }

  // Before every run of the install group: nobody's earlier output stays on the disk.
  void remove_outputs() const {
    for (const char* name : {"root", "curl-sync", "curl", "aria2"}) fs::remove_all(release.work / name);
  }

  bench::Sample install_in_child() const {
    return bench::run_in_child([&] {
      client_install::ClientInstallConfig cfg;
      cfg.base_url = boost::urls::url(nginx.base_url());
      cfg.signing_key = release.key.public_key;
      std::ifstream ca(nginx.ca_file());
      cfg.download.trust_anchors_pem.push_back(std::string(std::istreambuf_iterator<char>(ca), {}));
      asio::io_context io(2);
      bool ok = false;
      asio::co_spawn(io,
                     client_install::run_client_install(channel(), storage::ReleaseChannel::Test, false,
                                                        core::EventSink::from_function([](core::CoreEvent) {}), cfg),
                     [&](std::exception_ptr e, Result<void> r) {
                       ok = !e && r.has_value();
                       if (!ok && !e) std::cerr << "install failed: " << r.error() << "\n";
                     });
      std::thread second([&] { io.run(); });
      io.run();
      second.join();
      return ok;
    });
  }

  std::string file_url(const std::string& sha) const {
    return nginx.base_url() + "releases/test/client/files/" + sha;
  }

  // The curl pipeline: parallel downloads, then one openssl over everything, then (durable) a flush
  // of exactly the downloaded files and their folders, which is what the install makes durable.
  bench::Contender curl_pipeline(bool durable) const {
    const fs::path out = release.work / (durable ? "curl-sync" : "curl");
    const fs::path list = release.work / (durable ? "curl-sync.txt" : "curl.txt");
    const fs::path digests = release.work / (durable ? "curl-sync.sha" : "curl.sha");
    {
      std::ofstream l(list);
      for (const auto& [path, e] : release.entries) {
        l << "url = \"" << file_url(e.first) << "\"\noutput = \"" << (out / path).string() << "\"\n";
      }
    }
    std::string files;
    std::set<fs::path> folders;
    auto expected = std::make_shared<std::map<fs::path, std::string>>();
    for (const auto& [path, e] : release.entries) {
      files.append(" ").append(quoted(out / path));
      folders.insert((out / path).parent_path());
      (*expected)[out / path] = e.first;
    }
    std::string command = "curl --parallel --parallel-max 4 --create-dirs -sS --no-progress-meter --fail --cacert " +
                          quoted(nginx.ca_file()) + " -K " + quoted(list) + " && openssl dgst -sha256 -r" + files +
                          " > " + quoted(digests);
    if (durable) {
      command += " && sync" + files;
      for (const auto& f : folders) command.append(" ").append(quoted(f));
    }
    return {durable ? "curl + openssl dgst + sync" : "curl + openssl dgst (no sync)",
            [this] { remove_outputs(); },
            [command] { return bench::run_command(command); },
            [digests, expected] { return digests_match(digests, *expected); }};
  }

  bench::Contender aria2c() const {
    const fs::path out = release.work / "aria2";
    const fs::path input = release.work / "aria2-input.txt";
    {
      std::ofstream l(input);
      for (const auto& [path, e] : release.entries) {
        l << file_url(e.first) << "\n  out=" << path << "\n  checksum=sha-256=" << e.first << "\n";
      }
    }
    const std::string command = "aria2c -q -x4 -s4 -j4 --allow-overwrite=true "
                                "--auto-file-renaming=false --file-allocation=none --ca-certificate=" +
                                quoted(nginx.ca_file()) + " -d " + quoted(out) + " -i " + quoted(input);
    return {"aria2c -x4 -s4 -j4 --checksum", [this] { remove_outputs(); },
            [command] { return bench::run_command(command); }};
  }

  // What the up-to-date check hashes: every release file still in the channel folder (the
  // preparation inputs are gone once the resources are prepared) and the prepared files.
  std::vector<fs::path> checked_files() const {
    std::vector<fs::path> out;
    for (const auto& [path, e] : release.entries) {
      if (fs::exists(channel() / path)) out.push_back(channel() / path);
    }
    for (const auto& e : fs::recursive_directory_iterator(channel() / "prepared/26.3")) {
      if (e.is_regular_file() && e.path().filename() != ".quillbrook-integrity.json") out.push_back(e.path());
    }
    return out;
  }
};

}  // namespace

int main() {
  const std::size_t rounds = bench::runs_from_environment();
  test::TempDir work;
  std::fprintf(stderr, "building the release in %s\n", work.path().c_str());
  standin::TestCa ca;
  Nginx nginx(work / "nginx", work / "tree", ca);
  // The tree must exist before nginx serves from it, but nginx reads the root per request.
  Bench b{build_release(work.path()), nginx};
  if (!nginx.running()) {
    std::fprintf(stderr, "nginx did not start (is it installed? scripts/setup installs it)\n");
    return 1;
  }
  const double mib = static_cast<double>(b.release.total) / 1048576.0;
  std::printf("release: %zu files, %.1f MiB, served by nginx over HTTPS on 127.0.0.1:%u; %zu alternating runs\n",
              b.release.entries.size(), mib, nginx.port(), rounds);

  // Warm the page cache with the served tree.
  bench::run_command("cat " + quoted(work / "tree") + "/releases/test/client/files/* > /dev/null");

  const std::vector<bench::Contender> install_group = {
      {"install (run_client_install)", [&] { b.remove_outputs(); }, [&] { return b.install_in_child(); }},
      b.curl_pipeline(true),
      b.curl_pipeline(false),
      b.aria2c(),
  };
  std::fprintf(stderr, "install group\n");
  std::vector<bench::Contender> chosen;
  const char* only = std::getenv("QB_BENCH_ONLY");
  for (const auto& c : install_group) {
    if (only == nullptr || c.name.find(only) != std::string::npos) chosen.push_back(c);
  }
  if (only != nullptr) {
    bench::print_series(bench::run_alternating(chosen, rounds));
    return 0;
  }
  const auto installs = bench::run_alternating(install_group, rounds);

  // The up-to-date check runs on the folder the last install left.
  b.remove_outputs();
  const bool installed = b.install_in_child().ok;
  std::vector<bench::Series> checks;
  if (installed) {
    std::string files;
    std::uint64_t bytes = 0;
    for (const auto& p : b.checked_files()) {
      files.append(" ").append(quoted(p));
      bytes += fs::file_size(p);
    }
    std::printf("up-to-date check hashes %.1f MiB\n", static_cast<double>(bytes) / 1048576.0);
    const std::vector<bench::Contender> check_group = {
        {"up-to-date check (run_client_install)", [] {}, [&] { return b.install_in_child(); }},
        {"openssl dgst -sha256 (same files)", [] {},
         [&] { return bench::run_command("openssl dgst -sha256" + files + " > /dev/null"); }},
    };
    std::fprintf(stderr, "check group\n");
    checks = bench::run_alternating(check_group, rounds);
  }
  nginx.stop();

  std::printf("\n");
  bench::print_series(installs);
  for (const auto& s : installs) {
    if (const auto m = s.median()) std::printf("  %-34s %7.0f MiB/s (median)\n", s.name.c_str(), mib / *m);
  }
  bench::print_ratio(installs[0], installs[1], 0.8);
  bench::print_ratio(installs[0], installs[2], 1.2);
  bench::print_ratio(installs[0], installs[3], std::nullopt);
  std::printf("  install peak RSS: %.1f MiB (target < 64 MiB): %s\n", installs[0].peak_mib(),
              installs[0].peak_mib() > 0 && installs[0].peak_mib() < 64 ? "met" : "MISSED");
  std::printf("\n");
  if (!installed) {
    std::printf("up-to-date check: no installed folder to check (the install failed)\n");
    return 1;
  }
  bench::print_series(checks);
  bench::print_ratio(checks[0], checks[1], 0.5);
  return 0;
}

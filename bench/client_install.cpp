// Client install throughput against the usual command-line tools, on one release close to the
// manifest's limits (about 1 GiB: large client files of 100-500 MiB and about 300 small class files),
// built with the release tool and served by the release server on loopback:
//   fresh install (download and verification) vs aria2c -x4 -j4 --checksum=sha-256=... of the same files;
//   the up-to-date check vs openssl dgst -sha256 over the files it verifies.
// Run it from a release build (see bench/README.md). QB_BENCH_SCALE (default 1.0) shrinks the release.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client_install/install.hpp"
#include "support/release_server.hpp"
#include "util/sha.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace qb;
using Clock = std::chrono::steady_clock;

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

Release& release() {
  static std::optional<Release> r;
  if (r) return *r;
  r.emplace();
  r->work = fs::temp_directory_path() / ("qb-bench-install-" + std::to_string(::getpid()));
  r->files = r->work / "files";
  r->tree = r->work / "tree";
  const double k = scale();
  auto mib = [&](double n) { return static_cast<std::uint64_t>(n * k * 1048576.0); };
  const std::map<std::string, std::uint64_t> large = {
      {"client/quillbrook-game.exe", mib(420)}, {"client/dxcompiler.dll", mib(230)},
      {"client/vcruntime140.dll", mib(110)},    {"support/exporter-sources.zip", mib(150)},
  };
  std::uint32_t seed = 1;
  for (const auto& [path, size] : large) write_pattern(r->files / path, std::max<std::uint64_t>(size, 1), seed++);
  for (int i = 0; i < 300; ++i) {
    write_pattern(r->files / ("support/exporters/net/quillbrook/export/Part" + std::to_string(i) + ".class"),
                  4096 + static_cast<std::uint64_t>(i) * 97, seed++);
  }
  write_pattern(r->files / "client/vcruntime140_1.dll", 48 * 1024, seed++);
  write_pattern(r->files / "support/tessark-prepare.exe", 200 * 1024, seed++);
  std::ofstream(r->files / "client/.quillbrook-overlay-build") << "bench\n";
  std::ofstream(r->files / "support/research-lock.json") << "{\"lock\":1}";
  std::ofstream(r->files / "support/exporters/manifest.json") << "{\"exporters\":300}";
  fs::copy_file(test::tool_path("prepare-standin"), r->files / "support/quillbrook-prepare.exe");

  r->key = test::make_release_key(r->work / "keys");
  test::build_release_tree(r->key, r->files, r->tree, "test", 1);
  for (const auto& e : fs::recursive_directory_iterator(r->files)) {
    if (!e.is_regular_file()) continue;
    const auto size = fs::file_size(e.path());
    r->entries[fs::relative(e.path(), r->files).generic_string()] = {sha256_file_hex(e.path()).value(), size};
    r->total += size;
  }
  return *r;
}

test::ReleaseServer& server() {
  static std::optional<test::ReleaseServer> s;
  if (!s) s.emplace(release().tree);
  return *s;
}

fs::path channel_folder() { return release().work / "root/runtime/client/test-channel"; }

int run_shell(const std::string& command) { return std::system(command.c_str()); }

// Runs one install in a child process, so its peak resident memory is its own.
struct InstallRun {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};
InstallRun install_in_child() {
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    client_install::ClientInstallConfig cfg;
    cfg.base_url = server().base_url();
    cfg.signing_key = release().key.public_key;
    asio::io_context io(2);
    bool ok = false;
    asio::co_spawn(io,
                   client_install::run_client_install(channel_folder(), storage::ReleaseChannel::Test, false,
                                                      core::EventSink::from_function([](core::CoreEvent) {}), cfg),
                   [&](std::exception_ptr e, Result<void> r) {
                     ok = !e && r.has_value();
                     if (!ok && !e) std::cerr << "install failed: " << r.error() << "\n";
                   });
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  InstallRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double aria2c_seconds = 0;
double openssl_seconds = 0;

void BM_Aria2cFetch(benchmark::State& state) {
  auto& r = release();
  const fs::path out = r.work / "aria2";
  const fs::path input = r.work / "aria2-input.txt";
  {
    std::ofstream list(input);
    const std::string base = "http://127.0.0.1:" + std::to_string(server().port()) + "/releases/test/client/files/";
    for (const auto& [path, e] : r.entries) {
      list << base << e.first << "\n  out=" << path << "\n  checksum=sha-256=" << e.first << "\n";
    }
  }
  for (auto _ : state) {
    fs::remove_all(out);
    const auto started = Clock::now();
    const int rc = run_shell("aria2c -q -x4 -j4 --allow-overwrite=true --auto-file-renaming=false "
                             "--file-allocation=none -d '" + out.string() + "' -i '" + input.string() + "'");
    aria2c_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(aria2c_seconds);
    if (rc != 0) state.SkipWithError("aria2c failed");
  }
  state.counters["MiB"] = static_cast<double>(r.total) / 1048576.0;
  state.counters["MiB/s"] = static_cast<double>(r.total) / 1048576.0 / aria2c_seconds;
  fs::remove_all(out);
}

void BM_FreshInstall(benchmark::State& state) {
  auto& r = release();
  for (auto _ : state) {
    fs::remove_all(release().work / "root");
    const auto run = install_in_child();
    state.SetIterationTime(run.seconds);
    if (!run.ok) state.SkipWithError("install failed");
    state.counters["peak_rss_MiB"] = run.peak_mib;
    state.counters["MiB/s"] = static_cast<double>(r.total) / 1048576.0 / run.seconds;
    state.counters["ratio_vs_aria2c"] = aria2c_seconds > 0 ? run.seconds / aria2c_seconds : 0;
  }
}

std::vector<fs::path> verified_files() {
  // What the up-to-date check hashes: every release file still in the channel folder (the
  // preparation inputs are gone once the resources are prepared).
  std::vector<fs::path> out;
  for (const auto& [path, e] : release().entries) {
    if (fs::exists(channel_folder() / path)) out.push_back(channel_folder() / path);
  }
  return out;
}

void BM_OpensslDigest(benchmark::State& state) {
  std::string command = "openssl dgst -sha256";
  std::uint64_t bytes = 0;
  for (const auto& p : verified_files()) {
    command += " '" + p.string() + "'";
    bytes += fs::file_size(p);
  }
  command += " > /dev/null";
  for (auto _ : state) {
    const auto started = Clock::now();
    if (run_shell(command) != 0) state.SkipWithError("openssl failed");
    openssl_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(openssl_seconds);
  }
  state.counters["MiB"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["MiB/s"] = static_cast<double>(bytes) / 1048576.0 / openssl_seconds;
}

void BM_UpToDateCheck(benchmark::State& state) {
  for (auto _ : state) {
    const auto run = install_in_child();
    state.SetIterationTime(run.seconds);
    if (!run.ok) state.SkipWithError("check failed");
    state.counters["peak_rss_MiB"] = run.peak_mib;
    state.counters["ratio_vs_openssl"] = openssl_seconds > 0 ? run.seconds / openssl_seconds : 0;
  }
}

}  // namespace

// One run, in this order: each ratio needs the tool's time measured just before it.
BENCHMARK(BM_Aria2cFetch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshInstall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDigest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpToDateCheck)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  release();
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The server is a child process: stop it before the tree goes.
  server().stop();
  std::error_code ec;
  fs::remove_all(release().work, ec);
  return 0;
}

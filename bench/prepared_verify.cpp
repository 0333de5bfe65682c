// Prepared-resource verification throughput.
//
// FullCheck: verify_prepared_resources with a full check over a prepared tree of about 1 GiB in a few
// thousand files, against one `openssl dgst -sha256` and one `sha256sum` over the same files, the three
// alternating QB_BENCH_RUNS times (default 5), page cache warm for all. It prints their medians,
// minimums and ratios; the goal is at most 0.5x openssl (the check hashes several files at once).
//
// LightCheck: the light check of an unchanged 100000-entry record; it must not hash (the run fails
// with an error when it does).
//
// QB_BENCH_PREPARED_MIB (default 1024) and QB_BENCH_DIR (default: the system temporary folder) change
// the tree's size and location.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_install/integrity.hpp"
#include "runs.hpp"
#include "util/sha.hpp"

namespace {

namespace fs = std::filesystem;
using qb::client_install::files_hashed_count;
using qb::client_install::verify_prepared_resources;

fs::path bench_root() {
  const char* dir = std::getenv("QB_BENCH_DIR");
  return fs::path(dir != nullptr ? dir : fs::temp_directory_path().string()) / "qb-bench-prepared";
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

// A channel folder whose prepared/26.3 holds `count` files of `size` bytes, with their record.
fs::path build_tree(const std::string& name, std::size_t count, std::size_t size) {
  const fs::path channel = bench_root() / name / "runtime/client";
  const fs::path prepared = channel / "prepared/26.3";
  const fs::path done = channel / "complete";
  if (fs::exists(done)) return channel;
  fs::remove_all(bench_root() / name);
  fs::create_directories(prepared);
  nlohmann::json files = nlohmann::json::array();
  std::string content(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(content.data() + k, &state, 8);
    }
    const std::string rel = "assets/pack" + std::to_string(i % 64) + "/file" + std::to_string(i) + ".bin";
    fs::create_directories((prepared / rel).parent_path());
    std::ofstream(prepared / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
    files.push_back({{"path", rel}, {"sha256", qb::sha256_hex(content)}, {"size", size}});
  }
  std::ofstream(prepared / ".quillbrook-integrity.json") << nlohmann::json{{"files", files}}.dump();
  std::ofstream(done) << "1";
  return channel;
}

// Every run of the full check and of its peers, alternating, once: the table and the ratios are printed
// after the benchmark's own line (whose time is the full check's median).
void FullCheck(benchmark::State& state) {
  const std::uint64_t mib = env_number("QB_BENCH_PREPARED_MIB", 1024);
  const std::size_t file_size = 256 * 1024;
  const std::size_t count = static_cast<std::size_t>(mib * 1024 * 1024 / file_size);
  const fs::path channel = build_tree("full-" + std::to_string(mib), count, file_size);
  const std::string files_of = "cd '" + (channel / "prepared/26.3").string() +
                               "' && find assets -type f -print0 | xargs -0 ";
  // Warm the page cache once for everyone.
  qb::bench::run_command(files_of + "cat > /dev/null");

  const std::vector<qb::bench::Contender> group = {
      {"full prepared check (in process)", [] {},
       [&] {
         const auto start = std::chrono::steady_clock::now();
         qb::bench::Sample s;
         s.ok = verify_prepared_resources(channel, true);
         s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         return s;
       }},
      {"openssl dgst -sha256 (same files)", [] {},
       [&] { return qb::bench::run_command(files_of + "openssl dgst -sha256 > /dev/null"); }},
      {"sha256sum (same files)", [] {}, [&] { return qb::bench::run_command(files_of + "sha256sum > /dev/null"); }},
  };
  std::vector<qb::bench::Series> series;
  for (auto _ : state) {
    series = qb::bench::run_alternating(group, qb::bench::runs_from_environment());
    if (!series[0].all_ok()) {
      state.SkipWithError("the prepared tree did not verify");
      return;
    }
    state.SetIterationTime(*series[0].median());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(count * file_size));
  state.counters["files"] = static_cast<double>(count);
  std::printf("\n");
  qb::bench::print_series(series);
  qb::bench::print_ratio(series[0], series[1], 0.5);
  qb::bench::print_ratio(series[0], series[2], std::nullopt);
  std::printf("\n");
}
BENCHMARK(FullCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void LightCheck(benchmark::State& state) {
  const fs::path channel = build_tree("light-100000", 100000, 16);
  if (!verify_prepared_resources(channel, true)) {
    state.SkipWithError("the prepared tree did not verify");
    return;
  }
  for (auto _ : state) {
    const auto hashed = files_hashed_count();
    const bool ok = verify_prepared_resources(channel, false);
    if (!ok || files_hashed_count() != hashed) {
      state.SkipWithError("the light check failed or hashed");
      return;
    }
  }
  state.counters["entries"] = 100000;
}
BENCHMARK(LightCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

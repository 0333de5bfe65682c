#pragma once
// Alternating timed runs of several contenders on the same work, and the table they print: each
// round runs every contender once, in turn, so that a change in the machine's load falls on all of
// them alike. A ratio is printed only when both sides ran every time and every run succeeded.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::bench {

struct Sample {
  double seconds = 0;
  double peak_mib = 0;  // peak resident memory of the run's process tree; 0 when it ran in process
  bool ok = false;
};

struct Series {
  std::string name;
  std::vector<Sample> samples;

  bool all_ok() const {
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.ok; });
  }
  std::vector<double> good_seconds() const {
    std::vector<double> out;
    for (const auto& s : samples) {
      if (s.ok) out.push_back(s.seconds);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<double> median() const {
    const auto t = good_seconds();
    if (t.empty()) return std::nullopt;
    return t.size() % 2 == 1 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
  }
  std::optional<double> minimum() const {
    const auto t = good_seconds();
    if (t.empty()) return std::nullopt;
    return t.front();
  }
  double peak_mib() const {
    double peak = 0;
    for (const auto& s : samples) peak = std::max(peak, s.peak_mib);
    return peak;
  }
};

inline std::size_t runs_from_environment() {
  const char* v = std::getenv("QB_BENCH_RUNS");
  const long n = v == nullptr ? 5 : std::atol(v);
  return static_cast<std::size_t>(std::max(1L, n));
}

// Runs `body` in a forked child whose exit status 0 means success: its wall time and the peak
// resident memory of the largest process of its tree.
inline Sample run_in_child(const std::function<bool()>& body) {
  std::fflush(nullptr);  // nothing buffered is printed twice
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body() ? 0 : 1);
  Sample s;
  if (pid < 0) return s;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  s.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

// Runs a command through /bin/sh in a child process.
inline Sample run_command(const std::string& command) {
  return run_in_child([&] {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return false;
  });
}

// One contender of a group: what it does before each run (untimed) and the timed run itself, which
// may also check its own result afterwards (`verify`, untimed).
struct Contender {
  std::string name;
  std::function<void()> prepare = [] {};
  std::function<Sample()> run;
  std::function<bool()> verify = [] { return true; };
};

inline std::vector<Series> run_alternating(const std::vector<Contender>& contenders, std::size_t rounds) {
  std::vector<Series> out;
  for (const auto& c : contenders) out.push_back({c.name, {}});
  for (std::size_t round = 0; round < rounds; ++round) {
    // Each round starts one contender later, so that nobody always follows the same neighbour (what
    // one run leaves behind, freed memory or pending write-back, falls on each of them in turn).
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const std::size_t i = (round + k) % contenders.size();
      contenders[i].prepare();
      Sample s = contenders[i].run();
      if (s.ok && !contenders[i].verify()) s.ok = false;
      std::fprintf(stderr, "  round %zu  %-34s %8.3f s  %s\n", round + 1, contenders[i].name.c_str(), s.seconds,
                   s.ok ? "ok" : "FAILED");
      out[i].samples.push_back(s);
    }
  }
  return out;
}

inline void print_series(const std::vector<Series>& all) {
  std::printf("%-36s %7s %10s %10s %13s\n", "contender", "ok", "median s", "min s", "peak RSS MiB");
  for (const auto& s : all) {
    const auto ok = std::count_if(s.samples.begin(), s.samples.end(), [](const Sample& x) { return x.ok; });
    const auto med = s.median();
    const auto min = s.minimum();
    std::printf("%-36s %3zd/%-3zu %10s %10s %13s\n", s.name.c_str(), static_cast<std::ptrdiff_t>(ok),
                s.samples.size(), med ? std::to_string(*med).substr(0, 6).c_str() : "-",
                min ? std::to_string(*min).substr(0, 6).c_str() : "-",
                s.peak_mib() > 0 ? std::to_string(s.peak_mib()).substr(0, 6).c_str() : "-");
  }
}

// "ours / theirs" of the medians and of the minimums, against a target, or why there is no ratio.
inline void print_ratio(const Series& ours, const Series& theirs, std::optional<double> target) {
  std::printf("  %s / %s: ", ours.name.c_str(), theirs.name.c_str());
  if (!ours.all_ok() || !theirs.all_ok()) {
    std::printf("no ratio (%s did not run and succeed every time)\n",
                !ours.all_ok() ? ours.name.c_str() : theirs.name.c_str());
    return;
  }
  const double by_median = *ours.median() / *theirs.median();
  const double by_minimum = *ours.minimum() / *theirs.minimum();
  std::printf("%.2fx (median), %.2fx (min)", by_median, by_minimum);
  if (target) std::printf("  target <= %.2fx: %s", *target, by_median <= *target ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace qb::bench

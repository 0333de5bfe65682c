// The start-stage monitor catching up a burst of game output: a log that already holds many lines
// before the first-frame line must be read through without idle waits, as fast as the pool hands the
// pieces back. A monitor that waited between lines of a burst would take 100 ms per line.
//
// Goal: 100000 lines of 120 bytes caught up in under 1 s in the optimised build (the idle wait alone
// would make it hours).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "events/event_sink.hpp"
#include "integration/broadcast.hpp"
#include "integration/start_monitor.hpp"
#include "util/async.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace integration = qb::integration;

// A log of `lines` ordinary lines, then the stages and the first frame.
fs::path write_burst(std::size_t lines) {
  const fs::path dir = fs::temp_directory_path() / ("qb-bench-monitor-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / ("game-client-" + std::to_string(lines) + ".log");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string filler(100, 'x');
  for (std::size_t i = 0; i < lines; ++i) out << "[Render thread/INFO] " << filler << '\n';
  out << "loading screen shown\ncore-ready\nworld renderer ready\nfirst frame after 1234 ms\n";
  return file;
}

void CatchUpBurst(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const fs::path log = write_burst(lines);

  // The launcher's shape: two runtime workers and a separate blocking pool.
  asio::io_context runtime;
  auto guard = asio::make_work_guard(runtime);
  std::thread first([&] { runtime.run(); });
  std::thread second([&] { runtime.run(); });
  asio::thread_pool blocking(2);

  for (auto _ : state) {
    std::promise<bool> done;
    auto finished = done.get_future();
    auto sink = qb::core::EventSink::from_function([&done](qb::core::CoreEvent event) {
      if (std::holds_alternative<qb::core::ev::GameReady>(event)) done.set_value(true);
      if (std::holds_alternative<qb::core::ev::StartUnconfirmed>(event)) done.set_value(false);
    });
    integration::StartMonitorConfig config;
    config.blocking = blocking.get_executor();
    config.bring_forward = [](std::uint32_t) { return true; };  // no desktop: the window counts as forward
    qb::spawn_task(asio::make_strand(runtime.get_executor()),
                            integration::monitor_game_start(log, 1, integration::BroadcastSender::open(16),
                                                            std::move(sink), config));
    if (!finished.get()) {
      state.SkipWithError("the monitor gave up before the first frame");
      break;
    }
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);

  guard.reset();
  runtime.stop();
  first.join();
  second.join();
  blocking.join();
  std::error_code ec;
  fs::remove_all(log.parent_path(), ec);
}

BENCHMARK(CatchUpBurst)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

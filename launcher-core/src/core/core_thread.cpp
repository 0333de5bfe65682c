#include "core/core_thread.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/core_loop.hpp"
#include "storage/data_root.hpp"
#include "storage/event_log.hpp"

namespace asio = boost::asio;

namespace qb::core {

// Blocking file work, hashing and waits of the tasks.
inline constexpr std::size_t kBlockingPoolThreads = 4;

CommandSender spawn_core_thread(std::shared_ptr<WindowEventProxy> proxy) {
  return spawn_core_thread(std::move(proxy), system_core_services(system_core_config()));
}

CommandSender spawn_core_thread(std::shared_ptr<WindowEventProxy> proxy, CoreServices services) {
  auto [sender, receiver] = make_command_queue();
  EventSink sink = make_event_sink(storage::resolve_data_root(), std::move(proxy));
  try {
    std::thread(run_core_thread, std::move(sink), std::move(receiver), std::move(services)).detach();
  } catch (const std::system_error&) {
    storage::panic("failed to spawn thread");
  }
  return std::move(sender);
}

void run_core_thread(EventSink sink, CommandReceiver receiver, CoreServices services) {
  std::optional<asio::io_context> runtime;
  std::optional<asio::thread_pool> blocking;
  try {
    runtime.emplace(kCoreWorkerThreads);
    blocking.emplace(kBlockingPoolThreads);
  } catch (const std::exception&) {
    storage::panic("launcher core runtime");
  }

  std::exception_ptr failure;
  asio::co_spawn(asio::make_strand(*runtime),
                 run_core_loop(std::move(sink), std::move(receiver), std::move(services),
                               CoreExecutors{runtime->get_executor(), blocking->get_executor()}),
                 [&](std::exception_ptr e) {
                   failure = e;
                   runtime->stop();  // the loop has ended: what is still pending is dropped
                 });
  std::thread second([&] { runtime->run(); });
  runtime->run();
  second.join();
  // The pool's calls are finite: they run to their end and hand their completions to the stopped
  // runtime, so the pool holds nothing of the runtime when it goes. Then the runtime destroys the
  // frames of the tasks still pending.
  blocking->join();
  blocking.reset();
  runtime.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qb::core

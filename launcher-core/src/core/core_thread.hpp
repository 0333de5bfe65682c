#pragma once
// The core thread: a runtime of exactly two workers (the core thread itself and one more) with its I/O
// and timers, a blocking pool for long file work, and the command loop on a strand of that runtime.
// The window starts it once and keeps only the command sender.
#include <memory>

#include "core/command_queue.hpp"
#include "core/core_services.hpp"
#include "events/event_sink.hpp"

namespace qb::core {

inline constexpr int kCoreWorkerThreads = 2;

// Creates the command queue, resolves the data root for the sink, starts the detached core thread and
// returns the only sender. Called on the window thread.
CommandSender spawn_core_thread(std::shared_ptr<WindowEventProxy> proxy);
CommandSender spawn_core_thread(std::shared_ptr<WindowEventProxy> proxy, CoreServices services);

// The core thread's body: runs the loop until the command queue closes, then shuts the runtime down;
// tasks still pending (watchers, the bridge, late sign-out requests) are dropped with it.
void run_core_thread(EventSink sink, CommandReceiver receiver, CoreServices services);

}  // namespace qb::core

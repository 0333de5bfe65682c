#pragma once
// Two rules every task of the runtime follows. The runtime runs on two worker threads, so a task
// tree whose parts share state (a select, its timer and the socket completions under it; a phase and
// the range tasks it starts) runs on a strand of its own: its parts never run on both workers at
// once, and cancelling one part is an ordinary call on that strand. And a task that is dropped ends
// at its next wait by an exception; every other failure is a Result.
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace qb {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The executor under a strand (the runtime's own), so that a new strand beside it is a sibling that
// may run in parallel with it, not a strand inside it.
inline boost::asio::any_io_executor runtime_executor(const boost::asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<Strand>()) return strand->get_inner_executor();
  if (const auto* strand = executor.target<boost::asio::strand<boost::asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  return executor;
}

// A fresh strand on the runtime of the given executor.
inline Strand new_strand(const boost::asio::any_io_executor& executor) {
  return boost::asio::make_strand(runtime_executor(executor));
}

// Runs the work on the given strand and gives its result. A cancellation of the awaiting task reaches
// the work on that strand; the awaiting task resumes only once the work ended. T must be
// default-constructible (the runtime's hand-over needs it).
//
// The cancellation is carried by a signal of its own that the hand-over to the other strand keeps
// alive: co_spawn's own forwarding hands the other strand a pointer into the awaiting task's slot,
// which that task frees when it resumes first, a use-after-free whenever the work ends just as the
// cancellation arrives.
template <class T>
boost::asio::awaitable<T> run_on(Strand strand, boost::asio::awaitable<T> work) {
  struct Forward {
    boost::asio::cancellation_signal signal;
  };
  auto forward = std::make_shared<Forward>();
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  auto parent = state.slot();
  if (parent.is_connected()) {
    parent.assign([forward, strand](boost::asio::cancellation_type type) {
      boost::asio::dispatch(strand, [forward, type] { forward->signal.emit(type); });
    });
  }
  co_return co_await boost::asio::co_spawn(
      strand, std::move(work), boost::asio::bind_cancellation_slot(forward->signal.slot(), boost::asio::use_awaitable));
}

// Runs the work as a task tree on a strand of its own (run_on a new strand).
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> work) {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await run_on(new_strand(executor), std::move(work));
}

// A task dropped while its last operation was completing sees that operation fail or finish; it ends
// here, the way its next wait would end it.
inline boost::asio::awaitable<void> end_if_dropped() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace qb

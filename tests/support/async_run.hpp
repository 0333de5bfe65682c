#pragma once
// Runs one coroutine to completion on a fresh io_context, for tests of asynchronous code.
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace qb::test {

// The coroutine's result; throws when it throws or does not finish within `limit`.
template <class T>
T run_async(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) {
      error = e;
    } else {
      result.emplace(std::move(value));
    }
  });
  io.run_for(limit);
  if (error) std::rethrow_exception(error);
  if (!result) throw std::runtime_error("the coroutine did not finish in time");
  return std::move(*result);
}

// Runs one task to completion on a runtime of two worker threads, as the core does; throws when it throws.
template <class T>
T run_on_runtime(boost::asio::awaitable<T> task) {
  boost::asio::io_context io(2);
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) {
      error = e;
    } else {
      out.emplace(std::move(value));
    }
  });
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace qb::test

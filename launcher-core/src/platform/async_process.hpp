#pragma once
// Waiting on a child process from a task of the asynchronous runtime: its standard output line by
// line and its exit, without blocking a worker thread. Only the modules that follow a child include
// this header (it brings Asio).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace qb::platform {

class AsyncChildProcess {
public:
    // Takes over the child; dropping the wrapper kills and reaps it like dropping the child does.
    AsyncChildProcess(boost::asio::any_io_executor executor, ChildProcess child);
    AsyncChildProcess(AsyncChildProcess&&) noexcept;
    AsyncChildProcess& operator=(AsyncChildProcess&&) noexcept;
    ~AsyncChildProcess();

    // The next line of standard output, as ChildProcess::read_stdout_line reads it; none at the end
    // of the output. A line longer than `max_line` bytes (its line end not counted) fails: a child
    // that never ends a line must not fill memory. Cancelling the awaiting task cancels the read.
    static constexpr std::size_t kMaxLine = 65536;
    boost::asio::awaitable<Result<std::optional<std::string>>> read_stdout_line(std::size_t max_line = kMaxLine);

    // Waits for the child to exit and reaps it.
    boost::asio::awaitable<Result<ExitStatus>> wait();

    ChildProcess& process();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qb::platform

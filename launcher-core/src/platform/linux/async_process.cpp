// Linux backend of the asynchronous child: the output pipe and the pidfd as Asio descriptors.
#include "platform/async_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/error.hpp>

#include <fmt/format.h>

#include "platform/output_lines.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace asio = boost::asio;

// Lives on the heap, so the reference a suspended read or wait holds stays valid when the wrapper
// is moved.
struct AsyncChildProcess::State {
    ChildProcess child;
    std::optional<asio::posix::stream_descriptor> output;
    std::optional<asio::posix::stream_descriptor> exit_handle;
    // Bytes received but not yet handed out as lines; they carry over from one call to the next.
    std::string buffer;
    // Set at end of output, when `output` is dropped too; it tells a finished output from a child
    // that never had a pipe.
    bool ended = false;

    State(asio::any_io_executor executor, ChildProcess c) : child(std::move(c)) {
        if (child.has_stdout_pipe()) {
            output.emplace(executor, static_cast<int>(child.release_stdout_pipe()));
        }
        if (child.process_handle() >= 0) {
            // The descriptor closes what it holds, so it gets a duplicate and the child keeps its
            // own handle for try_wait. If duplicating fails, wait() takes its blocking path.
            const int dup = ::fcntl(static_cast<int>(child.process_handle()), F_DUPFD_CLOEXEC, 3);
            if (dup >= 0) exit_handle.emplace(executor, dup);
        }
    }
    ~State() {
        // Stop waiting before the child is killed and reaped by its own destructor.
        output.reset();
        exit_handle.reset();
    }
};

AsyncChildProcess::AsyncChildProcess(asio::any_io_executor executor, ChildProcess child)
    : state_(std::make_unique<State>(std::move(executor), std::move(child))) {}
// A moved-from wrapper has no state: it may only be destroyed or assigned to.
AsyncChildProcess::AsyncChildProcess(AsyncChildProcess&&) noexcept = default;
AsyncChildProcess& AsyncChildProcess::operator=(AsyncChildProcess&&) noexcept = default;
AsyncChildProcess::~AsyncChildProcess() = default;

ChildProcess& AsyncChildProcess::process() { return state_->child; }

asio::awaitable<Result<std::optional<std::string>>> AsyncChildProcess::read_stdout_line(std::size_t max_line) {
    State& s = *state_;
    if (!s.output && !s.ended) co_return fail(os_error_text(EBADF));
    for (;;) {
        const auto lf = s.buffer.find('\n');
        // A "\r" before the line feed belongs to the line end.
        const std::size_t held = lf == std::string::npos ? s.buffer.size() : lf;
        const bool cr_end = held > 0 && lf != std::string::npos && s.buffer[held - 1] == '\r';
        // An unfinished line is measured too, so with the default limit the buffer stops growing
        // at 65536 + 8192 bytes at most. Nothing is removed on failure, so the same call fails
        // again.
        if (held - (cr_end ? 1 : 0) > max_line) {
            co_return fail(fmt::format("строка вывода длиннее {} байт", max_line));
        }
        if (auto line = take_output_line(s.buffer, s.ended)) co_return line;
        if (s.ended) co_return std::optional<std::string>();
        char chunk[8192];
        boost::system::error_code ec;
        const std::size_t n = co_await s.output->async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) {
            // Goes round once more, so that bytes left without a line end are offered to
            // take_output_line with the end known.
            s.ended = true;
            s.output.reset();
            continue;
        }
        // `ended` stays false and the buffer is kept, so a later call can go on reading.
        if (ec) co_return fail(os_error_text(ec.value()));
        s.buffer.append(chunk, n);
    }
}

asio::awaitable<Result<ExitStatus>> AsyncChildProcess::wait() {
    State& s = *state_;
    for (;;) {
        auto done = s.child.try_wait();
        if (!done) co_return fail(done.error());
        if (*done) co_return **done;
        if (!s.exit_handle) {
            // No process handle: fall back to a blocking wait (kernels without pidfd).
            co_return s.child.wait();
        }
        boost::system::error_code ec;
        // A pidfd turns readable when its process exits. Nothing is read from it; the next pass
        // collects the status through try_wait.
        co_await s.exit_handle->async_wait(asio::posix::stream_descriptor::wait_read,
                                           asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(os_error_text(ec.value()));
    }
}

}  // namespace qb::platform

// Linux backend of child processes: fork and exec with the limit set in between, pipes, pidfd waits.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "platform/output_lines.hpp"
#include "platform/platform.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

// Starts programs, then feeds, reads, awaits and kills them. spawn_process_by_steps prepares
// arguments, environment and descriptors, forks, and learns through a close-on-exec pipe whether
// exec succeeded; only then does it hand the process id, the pidfd and the launcher's pipe ends to
// a ChildProcess. That object owns them from there: try_wait, wait and kill keep the exit status
// in status_, because a process can be reaped only once. OutputFile owns a file that the launcher,
// a child or both write to. In both types a handle of -1 means there is none, and close_fd
// restores that value after closing.
int as_fd(std::intptr_t handle) { return static_cast<int>(handle); }

void close_fd(std::intptr_t& handle) {
    if (handle >= 0) {
        ::close(as_fd(handle));
        handle = -1;
    }
}

// A write may take only part of the bytes, so the loop continues from where it stopped. Empty
// input succeeds without a call; after a failure, a leading part may already be written.
Result<void> write_fully(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// Fills at most one field: the code after a normal exit, the signal after a death by signal.
ExitStatus status_from_wait(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// Descriptors opened before the fork and closed after it in the parent.
struct ParentFds {
    // add does not check the count, so one spawn must stay within eight. It adds at most four: the
    // null device, two pipe ends and the error pipe.
    int fds[8];
    int count = 0;
    void add(int fd) { fds[count++] = fd; }
    ~ParentFds() {
        for (int i = 0; i < count; ++i) {
            if (fds[i] >= 0) ::close(fds[i]);
        }
    }
};

// Gives -1 when the kernel has no such call or refuses it; wait and kill then fall back to the
// process id.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// ---- OutputFile ------------------------------------------------------------------------------------

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode) {
    // O_APPEND holds in both modes: each write lands at the current end, so writers sharing the
    // file do not overwrite each other.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (mode == Mode::Truncate) flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return fail(last_os_error_text());
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close_fd(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { close_fd(handle_); }

Result<OutputFile> OutputFile::duplicate() const {
    // The copy shares the open file with the original but is closed separately. The minimum of 3
    // keeps it off the standard stream numbers.
    const int fd = ::fcntl(as_fd(handle_), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fail(last_os_error_text());
    return OutputFile(fd);
}

Result<void> OutputFile::write_all(std::string_view bytes) { return write_fully(as_fd(handle_), bytes); }

Result<void> OutputFile::sync() {
    if (::fsync(as_fd(handle_)) != 0) return fail(last_os_error_text());
    return {};
}

Result<std::uint64_t> OutputFile::size() const {
    struct stat st {};
    if (::fstat(as_fd(handle_), &st) != 0) return fail(last_os_error_text());
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> OutputFile::close() {
    if (handle_ < 0) return {};
    const int fd = as_fd(handle_);
    // Cleared before the call because Linux releases the descriptor even when close reports an
    // error; a second close could hit a number reused by another thread. For the same reason EINTR
    // counts as success.
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
    return {};
}

// ---- ChildProcess ----------------------------------------------------------------------------------

// Moves and the destructor: platform/child_process.cpp.

void ChildProcess::reset() noexcept {
    // A child that is not detached does not outlive its object: kill ends it and waits for it. A
    // detached one only loses its descriptors here.
    if (pid_ != 0 && !detached_) kill();
    close_fd(stdin_);
    close_fd(stdout_);
    close_fd(pidfd_);
    pid_ = 0;
}

Result<void> ChildProcess::write_stdin(std::string_view bytes) {
    if (stdin_ < 0) return fail(os_error_text(EBADF));
    // A child that closed its end makes the write fail with EPIPE; the signal that comes with it is
    // held back on this thread and taken away, so it never ends the launcher.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending_before;
    sigpending(&pending_before);
    // A SIGPIPE that was already pending is not ours to take. Standard signals do not queue, so
    // ours would merge with it, and it is left pending.
    const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    auto written = write_fully(as_fd(stdin_), bytes);
    if (!written && !was_pending) {
        // The zero timeout makes this return at once when the write failed for another reason and
        // no SIGPIPE is waiting.
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

void ChildProcess::close_stdin() { close_fd(stdin_); }

// Ownership passes to the caller, who must close the descriptor. Unless the output had already
// ended, read_stdout_line then fails with EBADF.
std::intptr_t ChildProcess::release_stdout_pipe() {
    const std::intptr_t fd = stdout_;
    stdout_ = -1;
    return fd;
}

Result<std::optional<std::string>> ChildProcess::read_stdout_line() {
    if (stdout_ < 0 && !stdout_ended_) return fail(os_error_text(EBADF));
    for (;;) {
        // Buffered text is tried before reading, since one read can bring several lines. Passing
        // stdout_ended_ lets the helper know that no more bytes will follow.
        if (auto line = take_output_line(line_buffer_, stdout_ended_)) return line;
        if (stdout_ended_) return std::optional<std::string>();
        char buffer[8192];
        const ssize_t n = ::read(as_fd(stdout_), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) {
            // Set along with the close so that later calls report the end as an empty optional,
            // not as EBADF.
            stdout_ended_ = true;
            close_fd(stdout_);
        } else {
            line_buffer_.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    // waitpid succeeds only once per child, so the stored status answers every later call.
    if (status_) return status_;
    if (pid_ == 0) return fail(os_error_text(ECHILD));
    int raw = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
    if (r < 0) return fail(last_os_error_text());
    // Zero from WNOHANG means the child is still running, which is an empty optional and not an
    // error.
    if (r == 0) return std::optional<ExitStatus>();
    status_ = status_from_wait(raw);
    return status_;
}

Result<ExitStatus> ChildProcess::wait() {
    for (;;) {
        auto done = try_wait();
        if (!done) return fail(done.error());
        if (*done) return **done;
        if (pidfd_ >= 0) {
            // The pidfd becomes readable when the process ends, but polling does not reap it; the
            // next round's try_wait does. An interrupted poll simply goes round again.
            pollfd p{as_fd(pidfd_), POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return fail(last_os_error_text());
        } else {
            int raw = 0;
            const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &raw, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                return fail(last_os_error_text());
            }
            status_ = status_from_wait(raw);
            return *status_;
        }
    }
}

// Blocks until the child is reaped, so no zombie stays behind. Without a process, or once a status
// is stored, it does nothing, as the id may by then belong to another process.
void ChildProcess::kill() {
    if (pid_ == 0 || status_) return;
    // Through the process handle when there is one: it can never reach a recycled process id.
    if (pidfd_ < 0 || ::syscall(SYS_pidfd_send_signal, as_fd(pidfd_), SIGKILL, nullptr, 0) != 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
    }
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid_), &raw, 0);
    } while (r < 0 && errno == EINTR);
    // If the child can't be waited for, for instance because it was reaped elsewhere, it is
    // recorded as ended by SIGKILL so that status_ is still set.
    status_ = r > 0 ? status_from_wait(raw) : ExitStatus{std::nullopt, SIGKILL};
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  // A name with a separator is a path already and is returned without checking that it exists.
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  const std::string path = environment_variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    // With "/usr/bin:/bin" the first entry ends at 8 and the next starts at 9; its end is the
    // text's size, 13, so start becomes 14 and the loop stops.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string folder = path.substr(start, end - start);
    // An empty or relative entry would run whatever the current folder holds.
    if (folder.starts_with('/')) {
      std::filesystem::path candidate = std::filesystem::path(folder) / std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<ChildProcess> spawn_process(const ProcessSpec& spec) {
    auto started = spawn_process_by_steps(spec);
    if (!started) return fail(std::move(started.error().text));
    return std::move(*started);
}

std::expected<ChildProcess, SpawnFailure> spawn_process_by_steps(const ProcessSpec& spec) {
    auto failed = [](std::string text, SpawnFailure::Step step = SpawnFailure::Step::Start) {
        return std::unexpected(SpawnFailure{step, std::move(text)});
    };
    // Everything the child needs is built before the fork: between fork and exec only
    // async-signal-safe calls are made.
    std::vector<std::string> arg_texts;
    arg_texts.reserve(spec.arguments.size() + 1);
    arg_texts.push_back(spec.program.native());
    for (const auto& a : spec.arguments) arg_texts.push_back(a);
    std::vector<char*> argv;
    for (auto& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_texts;
    for (const auto& [name, value] : spec.environment.entries()) env_texts.push_back(name + "=" + value);
    // Pointers are taken only after env_texts is complete: growing the vector moves its strings,
    // and short ones keep their characters inside the object.
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A relative program is the one the launcher sees from its own current folder, as on Windows;
    // left relative, exec would look for it below the child's working folder instead.
    std::string program = spec.program.native();
    if (spec.program.is_relative()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(spec.program, ec);
        if (!ec) program = absolute.native();
    }
    const std::string folder = spec.working_folder ? spec.working_folder->native() : std::string();
    const bool has_folder = spec.working_folder.has_value();

    ParentFds parent_only;   // the child's ends and helpers, closed in the parent after the fork
    int child_fd[3] = {-1, -1, -1};  // what becomes 0, 1 and 2 in the child (-1: inherit)
    std::intptr_t stdin_write = -1;
    std::intptr_t stdout_read = -1;
    // Closes the launcher's pipe ends on every early return, until the ChildProcess takes them
    // over.
    struct Closer {
        std::intptr_t& a;
        std::intptr_t& b;
        bool armed = true;
        ~Closer() {
            if (armed) {
                close_fd(a);
                close_fd(b);
            }
        }
    } closer{stdin_write, stdout_read};

    int null_fd = -1;
    // Opened on first need and shared by all streams set to Null, hence read and write access.
    auto need_null = [&]() -> Result<int> {
        if (null_fd < 0) {
            null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null_fd < 0) return fail(last_os_error_text());
            parent_only.add(null_fd);
        }
        return null_fd;
    };

    const StdioMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
    const OutputFile* files[3] = {nullptr, spec.stdout_file.get(), spec.stderr_file.get()};
    for (int i = 0; i < 3; ++i) {
        switch (modes[i]) {
            case StdioMode::Inherit:
                break;
            case StdioMode::Null: {
                auto fd = need_null();
                if (!fd) return failed(fd.error());
                child_fd[i] = *fd;
                break;
            }
            case StdioMode::Pipe: {
                if (i == 2) return failed(os_error_text(EINVAL));
                int p[2];
                if (::pipe2(p, O_CLOEXEC) != 0) return failed(last_os_error_text());
                if (i == 0) {
                    child_fd[0] = p[0];
                    // The parent must not keep the child's ends: while it held the write end of
                    // stdout, reading would never reach the end.
                    parent_only.add(p[0]);
                    stdin_write = p[1];
                } else {
                    child_fd[1] = p[1];
                    parent_only.add(p[1]);
                    stdout_read = p[0];
                }
                break;
            }
            case StdioMode::File:
                if (files[i] == nullptr || !files[i]->is_open()) return failed(os_error_text(EBADF));
                // Not added to parent_only, because the descriptor still belongs to the
                // OutputFile.
                child_fd[i] = as_fd(files[i]->native_handle());
                break;
        }
    }

    int error_pipe[2];
    // Close-on-exec makes this pipe the success signal: a successful exec closes the child's write
    // end, and the parent reads end of file.
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return failed(last_os_error_text());
    parent_only.add(error_pipe[1]);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(error_pipe[0]);
        return failed(last_os_error_text());
    }
    if (pid == 0) {
        // The child. Report the first failure through the error pipe and end.
        auto die = [&](int err, int step = 0) {
            const int report[2] = {step, err};
            (void)!::write(error_pipe[1], report, sizeof report);
            ::_exit(127);
        };
        // Blocked and ignored signals survive exec, so the program would otherwise start with the
        // launcher's settings.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        }
        // Move every source above the three standard numbers first, so one can't overwrite another.
        int moved[3] = {-1, -1, -1};
        for (int i = 0; i < 3; ++i) {
            if (child_fd[i] >= 0) {
                // If stderr's source were descriptor 1, installing stdout would destroy it before
                // its turn. The copies are close-on-exec; the dup2 results below are not, so just
                // 0, 1 and 2 stay open.
                moved[i] = ::fcntl(child_fd[i], F_DUPFD_CLOEXEC, 3);
                if (moved[i] < 0) die(errno);
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) die(errno);
        }
        if (has_folder && ::chdir(folder.c_str()) != 0) die(errno);
        if (spec.memory_limit_bytes) {
            // Set after the fork, so it binds the child alone, and kept across exec. Soft and hard
            // limits are equal, so an unprivileged program can't raise it. Step 1 lets the caller
            // tell this failure from the others.
            rlimit limit{static_cast<rlim_t>(*spec.memory_limit_bytes),
                         static_cast<rlim_t>(*spec.memory_limit_bytes)};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) die(errno, 1);
        }
        // Nothing of the launcher's own (sockets, files) reaches the program.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(program.c_str(), argv.data(), envp.data());
        die(errno);
    }

    // The parent.
    ::close(error_pipe[1]);
    // error_pipe[1] was the last one added, so this is its slot. Without the -1 the destructor
    // would close the number again, perhaps after its reuse.
    parent_only.fds[parent_only.count - 1] = -1;
    int child_error[2] = {0, 0};  // the step that failed, then its error
    ssize_t n;
    // Waits until the child has either reached exec or reported a failure, which is why the
    // parent's own write end had to be closed first.
    do {
        n = ::read(error_pipe[0], child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(error_pipe[0]);
    if (n > 0) {
        int raw = 0;
        // The failed child has ended with 127 and no ChildProcess will own it, so it is reaped
        // here.
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        return failed(os_error_text(child_error[1]),
                      child_error[0] == 1 ? SpawnFailure::Step::MemoryLimit : SpawnFailure::Step::Start);
    }

    ChildProcess child;
    child.pid_ = static_cast<std::uint32_t>(pid);
    child.pidfd_ = open_pidfd(pid);
    child.stdin_ = stdin_write;
    child.stdout_ = stdout_read;
    // From here the ChildProcess closes the pipe ends; left armed, the closer would close them on
    // return as well.
    closer.armed = false;
    return child;
}

Result<void> make_owner_executable(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
    if ((st.st_mode & S_IXUSR) != 0) return {};
    // The mask drops the file type bits and keeps the permissions: 0644 becomes 0744, so group and
    // others gain nothing.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return fail(last_os_error_text());
    return {};
}

}  // namespace qb::platform

#pragma once
// The description of a child process, shared by every caller that starts one (the resource
// preparation program, the game). Callers build a ProcessSpec and edit its environment; the
// backend turns it into a real process. Starting and following the process lives beside this
// in the platform layer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace qb::platform {

// An environment block for a child. It starts empty or as a copy of this process's own
// environment and is changed only on the copy, so the launcher's environment never changes.
class ProcessEnvironment {
public:
    ProcessEnvironment() = default;

    // A copy of the current process's environment.
    static ProcessEnvironment inherited();

    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }

    // Entries in insertion order, each "name" and "value".
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& entries() const {
        return entries_;
    }

private:
    // Names compare exactly, as the Linux process environment does; on Windows without regard to
    // case, as the system keeps them.
    std::vector<std::pair<std::string, std::string>> entries_;
};

enum class StdioMode {
    Inherit,  // the launcher's own stream
    Null,     // nothing in, output discarded
    Pipe,     // a pipe the caller reads or writes
    File,     // output into an open OutputFile (the spec's stdout_file / stderr_file)
};

// An open file for writing, owned by one handle. A duplicate shares the open file and its position
// with the original, so the launcher and a child writing into the same log interleave their bytes in
// the order they were written.
class OutputFile {
public:
    enum class Mode {
        Truncate,  // create or truncate; every write goes to the end
        Append,    // create when missing, keep what is there; every write goes to the end
    };

    static Result<OutputFile> open(const std::filesystem::path& path, Mode mode);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Result<OutputFile> duplicate() const;
    Result<void> write_all(std::string_view bytes);
    // The file's data and size on the disk (FlushFileBuffers / fsync).
    Result<void> sync();
    Result<std::uint64_t> size() const;
    // Closing reports a deferred write error; the destructor closes silently.
    Result<void> close();
    [[nodiscard]] bool is_open() const { return handle_ >= 0; }
    [[nodiscard]] std::intptr_t native_handle() const { return handle_; }

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // without the program itself
    std::optional<std::filesystem::path> working_folder;
    ProcessEnvironment environment = ProcessEnvironment::inherited();
    StdioMode stdin_mode = StdioMode::Null;
    StdioMode stdout_mode = StdioMode::Null;
    StdioMode stderr_mode = StdioMode::Null;
    // Address-space limit applied in the child before the program's first instruction.
    std::optional<std::uint64_t> memory_limit_bytes;
    // Targets of the File modes; the child gets its own duplicate of the handle.
    std::shared_ptr<const OutputFile> stdout_file;
    std::shared_ptr<const OutputFile> stderr_file;
};

// Which step of starting a child failed, and the system's text.
struct SpawnFailure {
    enum class Step {
        Start,        // creating the process or running the program
        MemoryLimit,  // applying memory_limit_bytes; the process never ran the program and is gone
    };
    Step step = Step::Start;
    std::string text;
};

// How a child ended: its exit code, or (Linux) the signal that ended it.
struct ExitStatus {
    std::optional<std::int64_t> code;  // none when ended by a signal
    int signal = 0;
    [[nodiscard]] bool success() const { return code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// A started child process. Children never get a console window of their own (CREATE_NO_WINDOW on
// Windows; on Linux there is nothing to create). Unless detached, dropping the object kills the child
// and reaps it, so no caller that gives up early leaves a program running or a zombie behind.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] std::uint32_t id() const { return pid_; }
    [[nodiscard]] bool has_stdout_pipe() const { return stdout_ >= 0; }
    [[nodiscard]] bool has_stdin_pipe() const { return stdin_ >= 0; }

    // Writes everything to the child's standard input pipe.
    Result<void> write_stdin(std::string_view bytes);
    void close_stdin();

    // Blocking read of the next line of standard output: the bytes before the line feed, with one
    // carriage return before it removed; a last line without a line feed counts as a line. None at
    // the end of the output. Lines are not checked for UTF-8 here.
    Result<std::optional<std::string>> read_stdout_line();

    // Blocks until the child exits and reaps it (a wait on the process handle, pidfd on Linux).
    Result<ExitStatus> wait();
    // The exit status when the child has ended (then it is reaped), else none; never blocks.
    Result<std::optional<ExitStatus>> try_wait();
    // Ends the child at once and reaps it; nothing happens when it has already been reaped.
    void kill();
    // The child keeps running when this object goes; nothing will reap it through this object.
    void detach() { detached_ = true; }
    [[nodiscard]] bool exited() const { return status_.has_value(); }

    // For the asynchronous wrapper of the platform layer: the handles it waits on. Ownership of the
    // output pipe passes to the caller.
    [[nodiscard]] std::intptr_t process_handle() const { return pidfd_; }
    std::intptr_t release_stdout_pipe();
    // Records the status that the asynchronous wrapper reaped.
    Result<std::optional<ExitStatus>> reap_if_exited() { return try_wait(); }

private:
    friend std::expected<ChildProcess, SpawnFailure> spawn_process_by_steps(const ProcessSpec& spec);
    ChildProcess() = default;
    void reset() noexcept;

    std::uint32_t pid_ = 0;
    std::intptr_t pidfd_ = -1;
    std::intptr_t stdin_ = -1;
    std::intptr_t stdout_ = -1;
    std::string line_buffer_;
    bool stdout_ended_ = false;
    bool detached_ = false;
    std::optional<ExitStatus> status_;
};

// spawn_process, telling a failed memory limit apart from a failed start.
std::expected<ChildProcess, SpawnFailure> spawn_process_by_steps(const ProcessSpec& spec);

// Starts the program. The failure text is the system's (" (os error N)"), also when the program
// cannot be executed (missing, not a program).
Result<ChildProcess> spawn_process(const ProcessSpec& spec);

// A program named without a folder ("xdg-open") as spawn_process takes it: the first executable
// match in the absolute folders of PATH, since a child is started by its path and never searched
// for. A name holding a "/" stands as it is. None when no folder holds it.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Lets the file's owner run it as a program (Linux execute bit; Windows needs nothing).
Result<void> make_owner_executable(const std::filesystem::path& path);

}  // namespace qb::platform

// Child processes through the platform layer: real programs (/bin/sh) started, read, waited and killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "platform/async_process.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

// Arguments that a test appends after the script become $0, $1 and so on inside it.
ProcessSpec shell(std::string script) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", std::move(script)};
    return spec;
}

// Reads to the end of the output, so the child's standard output has to be a pipe. A read error is
// recorded and also ends the loop, with the lines so far returned. EXPECT is used because ASSERT
// cannot leave a function that returns a value.
std::vector<std::string> all_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    for (;;) {
        auto line = child.read_stdout_line();
        EXPECT_TRUE(line.has_value()) << line.error();
        if (!line || !*line) break;
        lines.push_back(**line);
    }
    return lines;
}

// Signal 0 sends nothing and only asks whether the process can be signalled. A zombie still counts
// as existing, so false for a child means that it was reaped as well.
bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST(ChildProcess, ReadsStandardOutputLineByLine) {
    auto spec = shell("printf 'first\\r\\nsecond\\n\\nr\\r\\r\\nlast'");
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    // One carriage return before the line feed belongs to the line end, so "r\r\r\n" keeps its
    // first one. Two line feeds in a row give an empty line, and the last line counts without any
    // line end.
    EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"first", "second", "", "r\r", "last"}));
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->success());
}

TEST(ChildProcess, ExitCodesAndSignals) {
    auto code = spawn_process(shell("exit 7"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->wait()->code, 7);

    // $$ is the shell's own process id, so the shell ends by the signal and has no exit code: code
    // stays empty and signal is filled.
    auto killed = spawn_process(shell("kill -TERM $$"));
    ASSERT_TRUE(killed);
    const auto status = killed->wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->code.has_value());
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_FALSE(status->success());
}

// Three causes have to make spawn_process itself fail, with the system's error number in the text:
// a missing program, a file without execute permission, and a missing working folder. None of them
// may look like a child that started and then exited.
TEST(ChildProcess, StartFailureHasTheSystemText) {
    test::TempDir dir;
    ProcessSpec spec;
    spec.program = dir / "missing.exe";
    auto child = spawn_process(spec);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << child.error();

    test::write_text(dir / "plain.txt", "not a program");
    spec.program = dir / "plain.txt";
    child = spawn_process(spec);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("(os error 13)"), std::string::npos) << child.error();

    spec = shell("true");
    // The program exists this time; error 2 comes from the working folder alone.
    spec.working_folder = dir / "no-such-folder";
    child = spawn_process(spec);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << child.error();
}

TEST(ChildProcess, WorkingFolderArgumentsAndEnvironment) {
    test::TempDir dir;
    // The form ${NAME-unset} prints "unset" only for a variable that does not exist, so a removed
    // variable is told apart from one set to an empty value.
    auto spec = shell("pwd; printf '%s|' \"$0\" \"$1\"; echo; echo \"${QB_SET-unset}\" \"${QB_GONE-unset}\"");
    spec.arguments.push_back("arg with blanks");
    spec.arguments.push_back("second");
    spec.working_folder = dir.path();
    spec.environment.set("QB_SET", "value");
    spec.environment.set("QB_GONE", "x");
    // The removal comes after the set of the same name, and the later call has to win.
    spec.environment.remove("QB_GONE");
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    const auto lines = all_lines(*child);
    ASSERT_EQ(lines.size(), 3u);
    // The temporary folder's path may contain links, while the expected value is the resolved
    // path.
    EXPECT_EQ(lines[0], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(lines[1], "arg with blanks|second|");
    EXPECT_EQ(lines[2], "value unset");
}

// A relative program path names the program seen from the launcher's current folder, also when the
// child gets another working folder (as process creation on Windows resolves it).
TEST(ChildProcess, RelativeProgramIsFoundFromTheLaunchersFolder) {
    test::TempDir dir;
    test::write_text(dir / "bin/tool", "#!/bin/sh\necho \"ran in $(pwd)\"\n");
    ASSERT_EQ(::chmod((dir / "bin/tool").c_str(), 0755), 0);
    std::filesystem::create_directories(dir / "work");
    const auto before = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is changed only around the start and
    // restored before the first assertion that could leave the test, so later tests are not
    // affected.
    std::filesystem::current_path(dir.path());
    ProcessSpec spec;
    spec.program = "bin/tool";
    // Relative as well. Were the program looked up after the change into this folder, the path
    // would be work/bin/tool, which does not exist.
    spec.working_folder = "work";
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    std::filesystem::current_path(before);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(all_lines(*child),
              (std::vector<std::string>{"ran in " + std::filesystem::canonical(dir / "work").string()}));
    EXPECT_TRUE(child->wait()->success());
}

TEST(ChildProcess, StandardErrorIntoASharedLogFile) {
    test::TempDir dir;
    const auto log_path = dir / "prepare.log";
    test::write_text(log_path, "old content that must go\n");
    auto log = OutputFile::open(log_path, OutputFile::Mode::Truncate);
    ASSERT_TRUE(log) << log.error();
    // Launcher and child write to one file through two handles. The expected text needs both to
    // continue from a common end: the child's line has to land behind "launcher line" and not over
    // it.
    auto dup = log->duplicate();
    ASSERT_TRUE(dup) << dup.error();
    ASSERT_TRUE(log->write_all("launcher line\n"));

    // Standard input is left at its default, the null input, so read meets the end at once; "||
    // true" turns its failure into exit code 0.
    auto spec = shell("echo to-stderr >&2; echo to-stdout; read x || true");
    spec.stdout_mode = StdioMode::Pipe;
    spec.stderr_mode = StdioMode::File;
    spec.stderr_file = std::make_shared<OutputFile>(std::move(*dup));
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    spec.stderr_file.reset();  // the child holds its own copy
    const auto lines = all_lines(*child);
    ASSERT_TRUE(child->wait());
    // The child's standard output is copied only after the child has ended, so "to-stdout" comes
    // behind "to-stderr" in the log regardless of timing.
    for (const auto& l : lines) ASSERT_TRUE(log->write_all(l + "\n"));
    ASSERT_TRUE(log->close());
    EXPECT_EQ(test::read_text(log_path), "launcher line\nto-stderr\nto-stdout\n");
}

TEST(ChildProcess, StandardInputPipeAndNullInput) {
    auto spec = shell("read line; echo \"got $line\"");
    spec.stdin_mode = StdioMode::Pipe;
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write_stdin("session\n"));
    // The script reads a single line and has its line feed already; closing tells the child that
    // no more input comes.
    child->close_stdin();
    EXPECT_EQ(all_lines(*child), std::vector<std::string>{"got session"});

    // Null input: the program sees the end of input at once, never the launcher's own stream.
    spec = shell("if read line; then echo read; else echo eof; fi");
    spec.stdout_mode = StdioMode::Pipe;
    child = spawn_process(spec);
    ASSERT_TRUE(child);
    EXPECT_EQ(all_lines(*child), std::vector<std::string>{"eof"});
}

TEST(ChildProcess, MemoryLimitIsInPlaceFromTheStart) {
    auto spec = shell("ulimit -v");
    spec.stdout_mode = StdioMode::Pipe;
    spec.memory_limit_bytes = 512ull * 1024 * 1024;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    // The shell prints its limit in units of 1024 bytes: 512 * 1024 * 1024 / 1024 = 524288. It is
    // the started program itself that reports it, so the limit was set before its first command.
    EXPECT_EQ(all_lines(*child), std::vector<std::string>{"524288"});
}

TEST(ChildProcess, LauncherDescriptorsDoNotReachTheChild) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // Descriptors 0 to 2 are taken, so the new one is an additional descriptor that would raise
    // the count below if the child inherited it.
    ASSERT_GE(leaked, 3);
    auto spec = shell("ls /proc/self/fd | wc -l");
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ::close(leaked);
    ASSERT_TRUE(child);
    // 0, 1, 2 and the listing's own descriptor of /proc/self/fd.
    EXPECT_EQ(all_lines(*child), std::vector<std::string>{"4"});
}

TEST(ChildProcess, DroppingTheChildKillsAndReapsIt) {
    std::uint32_t pid = 0;
    {
        // exec replaces the shell with sleep, so the id belongs to sleep itself and the kill
        // leaves no grandchild running.
        auto child = spawn_process(shell("exec sleep 30"));
        ASSERT_TRUE(child);
        pid = child->id();
        EXPECT_TRUE(process_exists(pid));
        EXPECT_FALSE(child->try_wait()->has_value());
    }
    EXPECT_FALSE(process_exists(pid));  // killed and reaped: not even a zombie is left

    auto child = spawn_process(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    child->kill();
    // No wait came in between: after kill the end of the child is already known, and wait still
    // returns the stored signal afterwards.
    EXPECT_TRUE(child->exited());
    EXPECT_EQ(child->wait()->signal, SIGKILL);
    child->kill();  // a second kill is harmless
}

TEST(ChildProcess, OwnerExecuteBit) {
    test::TempDir dir;
    const auto path = dir / "tool.exe";
    test::write_text(path, "#!/bin/sh\necho ran\n");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(make_owner_executable(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner's execute bit is added: 0644 becomes 0744, and group and others keep what
    // they had.
    EXPECT_EQ(st.st_mode & 0777, 0744u);
    ProcessSpec spec;
    spec.program = path;
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(all_lines(*child), std::vector<std::string>{"ran"});
    EXPECT_FALSE(make_owner_executable(dir / "missing"));
}

namespace asio = boost::asio;

// Runs two coroutines on one thread, one reading the child and one counting timer steps. The child
// pauses for 200 ms between its lines, while the five steps take about 100 ms.
TEST(AsyncChildProcess, LinesAndExitWithoutBlockingTheRuntime) {
    asio::io_context io;
    auto spec = shell("echo one; sleep 0.2; printf 'two\\r\\n'; exit 3");
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child);
    std::vector<std::string> lines;
    std::optional<ExitStatus> status;
    int ticks = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // The child moves into the coroutine, so it is not to be used through the outer variable
        // any more.
        AsyncChildProcess async(co_await asio::this_coro::executor, std::move(*child));
        for (;;) {
            auto line = co_await async.read_stdout_line();
            if (!line || !*line) break;
            lines.push_back(**line);
        }
        auto done = co_await async.wait();
        if (done) status = *done;
    }, asio::detached);
    // A second task on the same single thread keeps running while the child is awaited.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (int i = 0; i < 5; ++i) {
            t.expires_after(std::chrono::milliseconds(20));
            co_await t.async_wait(asio::use_awaitable);
            ++ticks;
        }
    }, asio::detached);
    // Returns once both coroutines have finished, so the local variables they hold by reference
    // live long enough and can be checked afterwards.
    io.run();
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
    EXPECT_EQ(ticks, 5);
}

// Lets a timer of 200 ms win against reading a child that sleeps for 30 seconds. The cancelled
// coroutine owns the child, so its end must take the process with it.
TEST(AsyncChildProcess, CancelledWaitKillsTheChild) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    auto spec = shell("echo started; exec sleep 30");
    spec.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(spec);
    ASSERT_TRUE(child);
    // Taken now, because the child is moved into the coroutine and only the number is left to
    // check with.
    const auto pid = child->id();
    bool timed_out = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto read_all = [&]() -> asio::awaitable<void> {
            AsyncChildProcess async(co_await asio::this_coro::executor, std::move(*child));
            for (;;) {
                auto line = co_await async.read_stdout_line();
                if (!line || !*line) break;
            }
            (void)co_await async.wait();
        };
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
        // The operator waits for the first side to succeed, cancels the other and continues when
        // both are done. Index 1 is the timer, so it tells that the reading was cut off.
        auto r = co_await (read_all() || t.async_wait(asio::use_awaitable));
        timed_out = r.index() == 1;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(timed_out);
    EXPECT_FALSE(process_exists(pid));
}

// A child that never ends a line must not fill memory: a line is at most the cap, its line end not
// counted; the last line may still end without one.
TEST(AsyncChildProcess, ALineLongerThanTheCapFailsTheRead) {
    struct Case {
        const char* script;
        // The lines expected before the output ends or the read fails; a line over the cap must
        // not appear here, not even in part.
        std::vector<std::string> lines;
        bool fails;
    };
    // With the cap of 16, the first script's 16 letters pass although a two-byte line end follows,
    // and 17 letters fail. The third script sends a million letters without a line end and has to
    // fail too, not wait for one.
    const Case cases[] = {
        {"head -c 16 /dev/zero | tr '\\0' a; printf '\\r\\n'; printf 'end'", {std::string(16, 'a'), "end"}, false},
        {"head -c 17 /dev/zero | tr '\\0' a; printf '\\n'", {}, true},
        {"head -c 1000000 /dev/zero | tr '\\0' a", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        asio::io_context io;
        auto spec = shell(c.script);
        spec.stdout_mode = StdioMode::Pipe;
        auto child = spawn_process(spec);
        ASSERT_TRUE(child);
        std::vector<std::string> lines;
        bool failed = false;
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            AsyncChildProcess async(co_await asio::this_coro::executor, std::move(*child));
            for (;;) {
                auto line = co_await async.read_stdout_line(16);
                if (!line) {
                    failed = true;
                    EXPECT_EQ(line.error(), "строка вывода длиннее 16 байт");
                    // Leaving the loop ends the coroutine and destroys the child object, so a
                    // script that is still writing is not read to its end.
                    break;
                }
                if (!*line) break;
                lines.push_back(**line);
            }
        }, asio::detached);
        io.run();
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace qb::platform

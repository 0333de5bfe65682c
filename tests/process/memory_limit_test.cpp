// The memory limit applied in the child before the program starts: a limit the launcher may not
// grant ends the start at that step, with no program left running.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace qb::platform {
namespace {

TEST(MemoryLimit, ALimitThatCannotBeSetEndsTheStartAtThatStep) {
  // In a child of the test: a hard limit 1 GiB above what it uses now (the sanitizers reserve a lot),
  // which this then unprivileged process cannot raise, and a start that asks for 1 GiB more. The
  // answer comes back as the child's exit code.
  std::uint64_t used = 0;
  {
    std::ifstream statm("/proc/self/statm");
    statm >> used;
    used *= static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  ASSERT_GT(used, 0u);
  const std::uint64_t hard = used + (1ull << 30);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit low{hard, hard};
    if (::setrlimit(RLIMIT_AS, &low) != 0) ::_exit(10);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(11);
    ProcessSpec spec;
    spec.program = "/bin/true";
    spec.memory_limit_bytes = hard + (1ull << 30);
    auto started = spawn_process_by_steps(spec);
    if (started) ::_exit(12);
    if (started.error().step != SpawnFailure::Step::MemoryLimit) ::_exit(13);
    if (started.error().text != "Operation not permitted (os error 1)") ::_exit(14);
    ::_exit(0);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(MemoryLimit, AStartThatFailsLaterIsNoMemoryLimitFailure) {
  ProcessSpec spec;
  spec.program = "/nonexistent/program";
  spec.memory_limit_bytes = 1ull << 30;
  auto started = spawn_process_by_steps(spec);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().step, SpawnFailure::Step::Start);
  EXPECT_EQ(started.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qb::platform

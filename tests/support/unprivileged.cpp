#include "support/unprivileged.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace qb::test {

std::optional<int> rerun_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 127;
  // The build folder may lie where "nobody" cannot reach (a clone below /root): the copy lies in a
  // folder of its own in /tmp that everyone may enter, and its temporary files go to /tmp.
  std::string folder = "/tmp/qb-unprivileged-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return 127;
  const std::filesystem::path copy = std::filesystem::path(folder) / self.filename();
  std::filesystem::copy_file(self, copy, ec);
  if (!ec) std::filesystem::permissions(folder, std::filesystem::perms(0755), ec);
  int result = 127;
  if (!ec) {
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--no-new-privs", copy.string(), filter};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("TMPDIR=")) continue;
      env_text.emplace_back(*e);
    }
    env_text.emplace_back("TMPDIR=/tmp");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), envp.data()) == 0 &&
        ::waitpid(pid, &status, 0) == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  std::filesystem::remove_all(folder, ec);
  return result;
}

void create_player_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  if (::geteuid() == 0 && ::lchown(link.c_str(), 65534, 65534) != 0) throw std::runtime_error("lchown failed");
}

void create_links_on_the_way(const std::filesystem::path& folder, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "closed");
  fs::create_directories(folder / "open");
  fs::permissions(folder / "closed", fs::perms(0755));
  fs::permissions(folder / "open", fs::perms::all);
  fs::create_directory_symlink(target, folder / "closed/home");
  fs::create_directory_symlink(target, folder / "open/home");
  create_player_link(target, folder / "players");
}

}  // namespace qb::test

// The browser opener: how BROWSER is read, and that no child is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/browser.hpp"
#include "support/temp_dir.hpp"

namespace {

// The arguments the started program was given, one a line, read from a FIFO it writes into: the read
// ends when the program has written them and exited.
class ArgumentRecorder {
 public:
  ArgumentRecorder() {
    ::mkfifo(fifo().c_str(), 0600);
    qb::test::write_text(script(), "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + fifo().string() + "'\n");
    std::filesystem::permissions(script(), std::filesystem::perms::owner_all);
  }
  std::filesystem::path script() const { return dir_ / "browser.sh"; }
  std::filesystem::path fifo() const { return dir_ / "arguments"; }
  std::string arguments() const {
    std::ifstream in(fifo());
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  qb::test::TempDir dir_;
};

TEST(BrowserOpener, BrowserVariableForms) {
  ArgumentRecorder recorder;
  const std::string url = "http://127.0.0.1:5000/";
  const std::string s = recorder.script().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {s, url + "\n"},
      {s + " --new-window", "--new-window\n" + url + "\n"},
      {s + " --open=%s --again %s", "--open=" + url + "\n--again\n" + url + "\n"},
      {s + " first:/usr/bin/false second", "first\n" + url + "\n"},
  };
  for (const auto& [browser, expected] : cases) {
    qb::test::EnvGuard guard("BROWSER", browser.c_str());
    ASSERT_TRUE(qb::platform::open_browser(url)) << browser;
    EXPECT_EQ(recorder.arguments(), expected) << browser;
    // The browser was never this process's child, and the one child there was has been reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(BrowserOpener, ProgramThatCannotStartIsAFailure) {
  qb::test::TempDir dir;
  qb::test::write_text(dir / "not-a-program", "plain text");
  for (const std::string browser : {(dir / "missing").string(), (dir / "not-a-program").string()}) {
    qb::test::EnvGuard guard("BROWSER", browser.c_str());
    auto opened = qb::platform::open_browser("http://127.0.0.1:1/");
    ASSERT_FALSE(opened) << browser;
    EXPECT_NE(opened.error().find("(os error"), std::string::npos) << opened.error();
  }
}

}  // namespace

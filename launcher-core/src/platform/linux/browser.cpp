// Linux backend of the browser opener: BROWSER, else xdg-open; started directly, never waited for,
// with none of the launcher's descriptors beyond the standard three.
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/browser.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace qb::platform {

namespace {

// The argument list: the first colon-separated entry of BROWSER split into words with "%s" replaced
// by the URL (or the URL appended), else xdg-open.
std::vector<std::string> browser_command(std::string_view url) {
  std::vector<std::string> words;
  if (auto browser = environment_variable("BROWSER"); browser && !browser->empty()) {
    const std::string_view entry = std::string_view(*browser).substr(0, browser->find(':'));
    bool placed = false;
    for (auto word : split_white_space(entry)) {
      std::string w(word);
      for (std::size_t at = w.find("%s"); at != std::string::npos; at = w.find("%s", at + url.size())) {
        w.replace(at, 2, url);
        placed = true;
      }
      words.push_back(std::move(w));
    }
    if (!words.empty()) {
      if (!placed) words.emplace_back(url);
      return words;
    }
  }
  return {"xdg-open", std::string(url)};
}

}  // namespace

Result<void> open_browser(std::string_view url) {
  const std::vector<std::string> words = browser_command(url);
  // Found before forking, so the child only calls async-signal-safe functions.
  const auto found = find_program(words.front());
  if (!found) return fail(os_error_text(ENOENT));
  const std::string program = found->native();
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error_text());
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t middle = ::fork();
  if (middle < 0) {
    const std::string text = last_os_error_text();
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return fail(text);
  }
  if (middle == 0) {
    // The middle child only forks the browser and leaves, so the browser is never our child.
    if (::fork() == 0) {
      if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
      // Nothing of the launcher's own reaches the browser. Its sockets are not closed on exec, and
      // a browser lives on: holding the sign-in page's listener, it would keep a dropped page's
      // address taking connections long after the sign-in closed it.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(program.c_str(), argv.data(), environ);
      const int err = errno;
      [[maybe_unused]] auto written = ::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail(os_error_text(err));
  return {};
}

}  // namespace qb::platform

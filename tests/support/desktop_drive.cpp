/*
 * Runs other programs from a test on an X display and reads back what the screen shows.
 * Command-line tools go through run_tool, which starts them with spawn_child, gathers their
 * standard output over a pipe and reaps them; the window queries parse the text that xdotool and
 * xprop print. Screenshot pixels come straight from Xlib, and only the PNG copy needs a tool.
 * LauncherProcess uses the same spawn and status decoding but leaves its child running and
 * remembers the exit code once it has been collected.
 */
#include "support/desktop_drive.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Before Xlib: its macros (None, Bool, Status) would break the framework's templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qb::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the program with the standard streams on /dev/null (standard output on `out_fd` when
// given) and nothing else open. posix_spawn rather than fork: the tests that drive a window in their
// own process fork while GTK's and the sanitizer's threads hold locks, and a forked child that
// allocates before its exec can wait on such a lock for ever.
pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                  int out_fd) {
  std::vector<std::string> environment;
  // Names the caller overrides are dropped from the inherited environment so that none appears
  // twice. With env {DISPLAY, :5}, an inherited DISPLAY=:0 is skipped here and DISPLAY=:5 is
  // appended below.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : env) replaced = replaced || kv.first == name;
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& [k, v] : env) environment.push_back(k + "=" + v);
  // These pointers lead into the strings' own storage, so they are taken only once the vector has
  // its final size: a later push_back could move the strings.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added. This one must follow the dup2, or an out_fd of
  // 3 or more would be closed before it was copied to descriptor 1.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
  // actions instead of whatever the test process had set.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

// Folds both kinds of ending into one number, as shells do: exit 3 gives 3, death by SIGKILL (9)
// gives 137.
int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

// The output is read to its end before the child is waited for; the other way round, a tool that
// filled the pipe would block on writing while waitpid blocked on the tool. A tool ended at the
// deadline still returns what it had printed.
ToolResult run_tool(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = -1;
  try {
    pid = spawn_child(argv, {}, pipe_fds[1]);
  } catch (...) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw;
  }
  ::close(pipe_fds[1]);
  ToolResult result;
  char buf[65536];
  // A desktop tool that never answers (an X client waiting on a server or a selection owner that is
  // stuck) is ended after a minute, so the test fails naming it instead of hanging to its time-out.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool hung = false;
  for (;;) {
    // Worked out anew each round, so neither steady output nor interrupted polls stretch the
    // minute. With no time left poll is skipped and ready is 0, the same as a time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      hung = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // Zero bytes means every copy of the write end is closed. The parent closed its own right
    // after the spawn; otherwise this end would never come.
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipe_fds[0]);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = decode_status(raw);
  if (hung) {
    std::string line = "desktop tool did not answer within 60 s and was ended:";
    for (const auto& a : argv) line += " " + a;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return result;
}

std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv).out;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::uint64_t> find_windows(const std::string& name_regex, bool visible_only) {
  std::vector<std::string> args{"search"};
  if (visible_only) args.push_back("--onlyvisible");
  args.insert(args.end(), {"--name", name_regex});
  std::istringstream in(xdotool(args));
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 0; in >> id;) ids.push_back(id);
  return ids;
}

std::optional<WindowGeometry> window_geometry(std::uint64_t id) {
  std::istringstream in(xdotool({"getwindowgeometry", "--shell", std::to_string(id)}));
  WindowGeometry g;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value, ++found;
    if (key == "Y") g.y = value, ++found;
    if (key == "WIDTH") g.width = value, ++found;
    if (key == "HEIGHT") g.height = value, ++found;
  }
  // All four values are needed: a half-filled geometry would pass for a real window at 0,0.
  if (found != 4) return std::nullopt;
  return g;
}

std::uint64_t wait_for_window(const std::string& name_regex, std::chrono::milliseconds limit) {
  std::uint64_t id = 0;
  // EXPECT records the failure and goes on, since ASSERT can't be used in a function that returns
  // a value.
  EXPECT_TRUE(wait_until([&] {
    const auto ids = find_windows(name_regex, true);
    if (ids.empty()) return false;
    id = ids.front();
    return true;
  }, limit)) << name_regex;
  return id;
}

std::uint64_t wait_for_settled_window(const std::string& name_regex, std::chrono::milliseconds limit) {
  const std::uint64_t id = wait_for_window(name_regex, limit);
  // Starts as an empty 0 by 0 picture, which differs from a real screenshot, so at least two are
  // taken.
  Screenshot last;
  EXPECT_TRUE(wait_until([&] {
    const auto g = window_geometry(id);
    auto shot = take_screenshot();
    // The whole screen is compared, so movement elsewhere puts this off too. The geometry is
    // checked before the middle pixel is looked up: a window of 640x480 at 100,50 is probed at
    // 420,290.
    const bool still = shot == last && g && !(shot.at(g->x + g->width / 2, g->y + g->height / 2) == Screenshot::Rgb{});
    last = std::move(shot);
    return still;
  }));
  return id;
}

std::string xprop(std::uint64_t id, const std::string& property) {
  auto r = run_tool({"xprop", "-id", std::to_string(id), property});
  if (r.out.find("not found") != std::string::npos || r.out.find("no such atom") != std::string::npos) return {};
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::optional<std::uint64_t> active_window() {
  std::istringstream in(xdotool({"getactivewindow"}));
  std::uint64_t id = 0;
  if (in >> id) return id;
  return std::nullopt;
}

Screenshot::Rgb Screenshot::at(int x, int y) const {
  // Rows are packed without padding: in a picture 1024 wide, pixel 2,1 starts at byte (1 * 1024 +
  // 2) * 3 = 3078. x and y must lie inside the picture, as nothing here checks them.
  const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Screenshot take_screenshot(const std::filesystem::path& png) {
  // The root's own pixels, read in one request: what the screen shows. xwd is no good here: with
  // windows of more than one visual on the screen (GTK picks another than the root's) it pieces
  // the picture together from every window's rectangle and ignores window shapes, so a shaped
  // window's cut-away corners come out black where the desktop shows.
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) throw std::runtime_error("screenshot: no display");
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), root, &attributes)) throw std::runtime_error("screenshot: no root");
  const auto destroy_image = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy_image)> image(
      XGetImage(display.get(), root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap),
      destroy_image);
  if (!image) throw std::runtime_error("screenshot could not be read");
  Screenshot shot;
  shot.width = image->width;
  shot.height = image->height;
  shot.rgb.resize(std::size_t(shot.width) * std::size_t(shot.height) * 3);
  // A channel's value from its mask: shifted down, then widened to 8 bits.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    // A mask of zero has no set bit for the loop below to stop at.
    if (mask == 0) return std::uint8_t(0);
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    // With a 5-bit red of mask 0xF800 the shift is 11 and max is 31, so a field of 16 becomes 16 *
    // 255 / 31 = 131. Fields of 8 bits come through unchanged.
    const unsigned long max = mask >> shift;
    return std::uint8_t(((pixel & mask) >> shift) * 255 / max);
  };
  auto* out = shot.rgb.data();
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      *out++ = channel(pixel, image->red_mask);
      *out++ = channel(pixel, image->green_mask);
      *out++ = channel(pixel, image->blue_mask);
    }
  }
  if (!png.empty()) {
    const std::filesystem::path ppm = std::filesystem::temp_directory_path() /
                                      ("qb-shot-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(Clock::now().time_since_epoch().count()) + ".ppm");
    {
      // The inner block closes the file, and so flushes it, before convert reads it. A binary PPM
      // is a short text header followed by the bytes just as rgb holds them.
      std::ofstream file(ppm, std::ios::binary);
      file << "P6\n" << shot.width << ' ' << shot.height << "\n255\n";
      file.write(reinterpret_cast<const char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
    }
    run_tool({"convert", ppm.string(), png.string()});
    std::filesystem::remove(ppm);
  }
  return shot;
}

std::filesystem::path screenshot_path(const std::string& name) {
  const char* dir = std::getenv("QB_SCREENSHOT_DIR");
  const std::filesystem::path base = dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  return base / (name + ".png");
}

std::filesystem::path launcher_executable() {
  return std::filesystem::path(QB_TOOLS_DIR).parent_path() / "apps" / "launcher" / "quillbrook-launcher";
}

LauncherProcess::LauncherProcess(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::filesystem::path& program) {
  std::vector<std::string> argv{(program.empty() ? launcher_executable() : program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn_child(argv, env, -1);
}

LauncherProcess::~LauncherProcess() {
  // Once the exit code is known the child has been reaped and its id may belong to another
  // process, so it must not be signalled.
  if (exit_code_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
}

bool LauncherProcess::running() {
  if (exit_code_) return false;
  int raw = 0;
  // waitpid gives 0 while the child runs and its id once it has ended. That also reaps it, and a
  // status can be collected only once, hence the stored exit code.
  if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
    exit_code_ = decode_status(raw);
    return false;
  }
  return true;
}

std::optional<int> LauncherProcess::wait_exit(std::chrono::milliseconds limit) {
  // The result isn't needed: running() fills exit_code_ when the child has ended, and it stays
  // empty when the limit passes first.
  wait_until([&] { return !running(); }, limit);
  return exit_code_;
}

}  // namespace qb::test

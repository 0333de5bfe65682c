// The launcher's start and idle cost, measured on the real program under Xvfb with openbox:
// - BM_FirstFrame: from starting the process to its first frame on the screen (the window's middle
//   pixel painted), goal 150 ms;
// - BM_Idle: resident memory and CPU use of the idle launcher window after 10 s, goals 60 MB and
//   0.5 % (no redraw tick while nothing moves).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/desktop_drive.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

qb::test::DesktopSession& desktop() {
  static qb::test::DesktopSession session;
  return session;
}

std::vector<std::pair<std::string, std::string>> launcher_env(const qb::test::TempDir& dir) {
  return {{"QUILLBROOK_ROOT", (dir / "root").string()}, {"LOCALAPPDATA", (dir / "local").string()},
          {"HOME", (dir / "home").string()},            {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
          {"DISPLAY", desktop().display()},             {"NO_AT_BRIDGE", "1"}};
}

// Waits for a top-level window of the process whose middle pixel is no longer black; the time it
// took, or none within 20 s.
std::optional<Clock::time_point> wait_first_frame(Display* dpy) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const Window root = DefaultRootWindow(dpy);
  while (Clock::now() < deadline) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, root, &root_return, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.width < 600) continue;
        // The frame window of the window manager holds the launcher's window: sample the screen.
        XImage* img = XGetImage(dpy, root, a.x + a.width / 2, a.y + a.height / 2, 1, 1, AllPlanes, ZPixmap);
        if (!img) continue;
        const unsigned long pixel = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        if (pixel != 0) {
          XFree(children);
          return Clock::now();
        }
      }
      if (children) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

struct ProcStats {
  double rss_mb = 0;
  double cpu_seconds = 0;
};

ProcStats read_proc(int pid) {
  ProcStats s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_mb = std::stod(line.substr(6)) / 1024.0;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) {
      stime = std::stoul(f);
      break;
    }
  }
  s.cpu_seconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  return s;
}

// True when no wide window is viewable any more (the previous launcher's window is gone).
bool screen_clear(Display* dpy) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool clear = true;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width >= 600) clear = false;
    }
    if (children) XFree(children);
  }
  return clear;
}

// Starts the launcher in fresh folders, waits for its first frame and hands both to `measure`;
// the launcher is ended and its window gone before the next round.
template <class Measure>
void with_started_launcher(benchmark::State& state, Measure measure) {
  // Windows come and go between listing and reading them; such errors only skip that window.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* dpy = XOpenDisplay(desktop().display().c_str());
  if (!dpy) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    {
      qb::test::TempDir dir;
      const auto start = Clock::now();
      qb::test::LauncherProcess launcher({}, launcher_env(dir));
      const auto shown = wait_first_frame(dpy);
      if (!shown) {
        state.SkipWithError("no frame within 20 s");
        break;
      }
      measure(launcher, std::chrono::duration<double>(*shown - start).count());
    }
    qb::test::wait_until([&] { return screen_clear(dpy); });
  }
  XCloseDisplay(dpy);
}

void BM_FirstFrame(benchmark::State& state) {
  with_started_launcher(state, [&](qb::test::LauncherProcess&, double seconds) { state.SetIterationTime(seconds); });
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Idle(benchmark::State& state) {
  with_started_launcher(state, [&](qb::test::LauncherProcess& launcher, double) {
    std::this_thread::sleep_for(std::chrono::seconds(10));  // the appear animation and start-up are over
    const auto a = read_proc(launcher.pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto b = read_proc(launcher.pid());
    state.counters["idle_rss_MB"] = b.rss_mb;
    state.counters["idle_cpu_pct"] = (b.cpu_seconds - a.cpu_seconds) / 10.0 * 100.0;
  });
}
BENCHMARK(BM_Idle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

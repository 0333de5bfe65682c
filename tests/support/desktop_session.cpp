/*
 * Runs Xvfb, openbox and, on request, trayer as child processes, and holds each step back until
 * the one before it can be relied on. The constructor gets the display number from Xvfb through a
 * pipe, puts it in DISPLAY so that later children inherit it, and then watches the root window
 * through wait_on_root. Each child is entered in started_ as soon as it runs, so a failure at a
 * later step still ends it. stop_all walks that list backwards, both for a failed constructor and
 * for the destructor.
 */
#include "support/desktop_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace qb::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". Part of a millisecond
// counts as 0, which wait_on_root treats as expired.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Starts the program with its output discarded; `keep_fd` (when >= 0) becomes descriptor 3 of the child.
int start_program(const std::vector<std::string>& argv, int keep_fd = -1) {
  // Built before the fork, so the child allocates nothing between fork and exec. The pointers
  // refer into argv, and execvp needs the closing null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed for " + argv[0]);
  if (pid == 0) {
    if (keep_fd >= 0) {
      // The detour over a descriptor of 10 or more matters when keep_fd is already 3: dup2 of 3
      // onto itself would change nothing and leave close-on-exec set, so the program would start
      // without it. The copy made here carries no such flag.
      const int moved = ::fcntl(keep_fd, F_DUPFD, 10);
      ::dup2(moved, 3);
      ::close(moved);
    }
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close_range(keep_fd >= 0 ? 4 : 3, ~0U, 0);
    // A signal mask survives exec. Without this, a SIGTERM blocked in the test's thread would stay
    // blocked in the program, and end_process would have to wait out its grace period.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (null_fd >= 0) ::close(null_fd);
  return pid;
}

// A true result also reaps the child, so its id is free for reuse afterwards. end_process copes
// with such a child through its ESRCH branch.
bool has_exited(int pid) {
  int raw = 0;
  return ::waitpid(pid, &raw, WNOHANG) == pid;
}

// Ends the process: a polite request, then a hard stop after a grace period; always reaped.
void end_process(int pid) {
  if (::kill(pid, SIGTERM) != 0 && errno == ESRCH) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return;
  }
  // A pidfd turns readable when the process ends but does not reap it, so the wait can have a
  // limit of 3000 ms and the waitpid below still collects the child. If no pidfd can be had,
  // `gone` stays false and SIGKILL follows at once.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool gone = false;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    gone = ::poll(&p, 1, 3000) > 0;
    ::close(pidfd);
  }
  if (!gone) ::kill(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

// Waits on the display's root window until `ready` holds, woken by property and structure events.
template <class Ready>
void wait_on_root(const std::string& display, Clock::time_point deadline, int pid, const std::string& what,
                  Ready ready) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) throw std::runtime_error("cannot open display " + display);
  const Window root = DefaultRootWindow(dpy);
  // Events are selected before the first check, so a change that falls between a check and the
  // poll still arrives as an event.
  XSelectInput(dpy, root, PropertyChangeMask | StructureNotifyMask | SubstructureNotifyMask);
  XFlush(dpy);
  for (;;) {
    if (ready(dpy, root)) break;
    if (has_exited(pid)) {
      XCloseDisplay(dpy);
      throw std::runtime_error(what + " ended before it was ready");
    }
    const int left = remaining_ms(deadline);
    if (left == 0) {
      XCloseDisplay(dpy);
      throw std::runtime_error(what + " did not become ready in time");
    }
    // A selection owner change sends no event to us; a short poll bounds that one wait.
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, left < 100 ? left : 100);
    // The events only serve to wake the loop; `ready` looks at the state itself, so their contents
    // are dropped. Leaving them queued would make no difference to its answer.
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
    }
  }
  XCloseDisplay(dpy);
}

}  // namespace

// A destructor does not run for an object whose constructor threw, so the catch block has to call
// stop_all itself. ready_limit applies to each wait anew, not to the whole start.
DesktopSession::DesktopSession(DesktopOptions options) {
  try {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int xvfb = start_program({"Xvfb", "-displayfd", "3", "-screen", "0", options.screen, "-nolisten", "tcp",
                                    "-noreset"},
                                   fds[1]);
    ::close(fds[1]);
    // With the parent's write end closed, a dying Xvfb shows up below as end of file instead of a
    // wait for the full limit.
    started_.push_back({xvfb, "Xvfb"});

    // Xvfb writes the display number and a line feed once it accepts connections.
    const auto xvfb_deadline = Clock::now() + options.ready_limit;
    // Read byte by byte up to the line feed: "99\n" gives the display ":99". A timeout or end of
    // file before the first digit leaves it empty.
    std::string number;
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      const int r = ::poll(&p, 1, remaining_ms(xvfb_deadline));
      if (r <= 0) break;
      char c;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not report its display");
    display_ = ":" + number;
    // Set before openbox and trayer start, since they find the display through the inherited
    // environment.
    display_env_ = std::make_unique<EnvGuard>("DISPLAY", display_.c_str());

    const int openbox = start_program({"openbox", "--sm-disable"});
    started_.push_back({openbox, "openbox"});
    wait_on_root(display_, Clock::now() + options.ready_limit, openbox, "openbox", [](Display* dpy, Window root) {
      const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // For a missing property the call still succeeds, with type None and count 0, so type and
      // count have to be checked too.
      const bool found = XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                            &after, &data) == Success &&
                         type == XA_WINDOW && count == 1;
      if (data) XFree(data);
      return found;
    });

    // The check window comes before openbox manages new windows: a probe window shows when it does.
    // A window mapped while openbox is still starting may stay unmanaged, so the probe is mapped
    // anew until openbox takes it.
    auto next_map = Clock::now();
    // `probe` lives in the mutable lambda, so the same window is used from one check to the next,
    // while next_map limits the remapping to once in 200 ms.
    wait_on_root(display_, Clock::now() + options.ready_limit, openbox, "openbox", [probe = Window(0), &next_map](
                                                                                      Display* dpy, Window root) mutable {
      if (probe == 0) probe = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
      if (Clock::now() >= next_map) {
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XFlush(dpy);
        next_map = Clock::now() + std::chrono::milliseconds(200);
      }
      const Atom clients = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      bool managed = false;
      if (XGetWindowProperty(dpy, root, clients, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr) {
        // Xlib hands out 32-bit property items as an array of long, which is 8 bytes per item on
        // 64-bit Linux, so reading them as uint32_t would go wrong.
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) managed = managed || windows[i] == probe;
      }
      if (data) XFree(data);
      if (managed) {
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
      }
      return managed;
    });

    // The desktop gets a colour no window of ours paints, so a test can tell what shows through a
    // window's cut-away parts from the window itself (Xvfb's root is black, like unpainted windows).
    {
      std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(display_.c_str()), XCloseDisplay);
      if (!dpy) throw std::runtime_error("the display did not open");
      const Window root = DefaultRootWindow(dpy.get());
      XSetWindowBackground(dpy.get(), root, kDesktopColour);
      // A new background alone repaints nothing; clearing the window makes it show.
      XClearWindow(dpy.get(), root);
      XSync(dpy.get(), False);
    }

    ready_limit_ = options.ready_limit;
    if (options.tray) start_tray();
  } catch (...) {
    stop_all();
    throw;
  }
}

void DesktopSession::start_tray() {
  const int trayer = start_program({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                    "--width", "120", "--height", "24"});
  started_.push_back({trayer, "trayer"});
  // Reaching the deadline or an early exit of trayer throws; the process is already in started_ by
  // then, so stop_all will end it.
  wait_on_root(display_, Clock::now() + ready_limit_, trayer, "trayer", [](Display* dpy, Window) {
    const Atom tray = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(dpy, tray) != None;
  });
}

void DesktopSession::restart_tray() {
  for (auto it = started_.begin(); it != started_.end(); ++it) {
    if (it->name != "trayer") continue;
    end_process(it->pid);
    // The entry goes before the new start, so a failure there leaves no reaped id in the list. The
    // return is needed as well, because erase has made `it` invalid.
    started_.erase(it);
    start_tray();
    return;
  }
  throw std::runtime_error("no tray in this desktop session");
}

DesktopSession::~DesktopSession() { stop_all(); }

void DesktopSession::stop_all() noexcept {
  // Reverse order ends the X clients before the server they are connected to. Clearing the list
  // turns a second call into a no-op.
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) end_process(it->pid);
  started_.clear();
  display_env_.reset();
}

}  // namespace qb::test

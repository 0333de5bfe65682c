#include "support/desktop_neighbours.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <stdexcept>

#include "support/desktop_drive.hpp"

extern char** environ;

namespace qb::test {
namespace {

Display* open_display(const char* what) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error(std::string(what) + ": no display");
  return display;
}

// One pixel, outside the screen and never mapped by its users here: it exists only to own
// selections and receive properties.
Window plain_window(Display* display) {
  return XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
}

// Takes the selection for the window; throws when the server gave it to someone else.
void own_selection(Display* display, Window window, const char* name) {
  const Atom selection = XInternAtom(display, name, False);
  XSetSelectionOwner(display, selection, window, CurrentTime);
  XSync(display, False);
  // XSetSelectionOwner reports no outcome, so the server is asked who owns the selection now.
  if (XGetSelectionOwner(display, selection) != window) throw std::runtime_error(std::string("could not own ") + name);
}

// Answers a selection request. The fields are copied from it so that the requestor can match the
// answer, and a property of None means refusal. XSendEvent only queues the event; run() flushes
// before it sleeps.
void notify(Display* display, const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

// _NET_WORKAREA holds x, y, width and height for each desktop, and the first four values are the
// first desktop's. With y = 0 and height = 728 the result is 728; it is -1 when the property can't
// be read.
int work_area_bottom_of(Display* display) {
  const Atom workarea = XInternAtom(display, "_NET_WORKAREA", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int bottom = -1;
  if (XGetWindowProperty(display, DefaultRootWindow(display), workarea, 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && count >= 4) {
    // Xlib hands out format 32 data as an array of long, even where long has 64 bits.
    const auto* values = reinterpret_cast<const long*>(data);
    bottom = int(values[1] + values[3]);
  }
  if (data) XFree(data);
  return bottom;
}

}  // namespace

// Owns the selection but never reads an event, so a request to convert it gets no answer for as
// long as the object lives.
SilentSelectionOwner::SilentSelectionOwner(const std::string& selection) {
  display_ = open_display("silent selection owner");
  try {
    own_selection(display_, plain_window(display_), selection.c_str());
  } catch (...) {
    // The destructor doesn't run when a constructor throws, so the connection is closed here.
    XCloseDisplay(display_);
    throw;
  }
}

SilentSelectionOwner::~SilentSelectionOwner() { XCloseDisplay(display_); }

ClipboardManagerStandIn::ClipboardManagerStandIn() {
  display_ = open_display("clipboard manager");
  if (::pipe2(stop_fds_, O_CLOEXEC) != 0) {
    XCloseDisplay(display_);
    throw std::runtime_error("clipboard manager: no pipe");
  }
  const Window window = plain_window(display_);
  XSelectInput(display_, window, PropertyChangeMask);
  own_selection(display_, window, "CLIPBOARD_MANAGER");
  // Started last, with the selection already owned, because run() finds its window by asking for
  // the owner. From here until the join only that thread uses the display.
  thread_ = std::thread([this, window] {
    (void)window;
    run();
  });
}

ClipboardManagerStandIn::~ClipboardManagerStandIn() {
  // The byte wakes the poll in run(). The thread must be joined before the display and the pipe it
  // uses are closed.
  const char stop = 1;
  (void)::write(stop_fds_[1], &stop, 1);
  thread_.join();
  XCloseDisplay(display_);
  ::close(stop_fds_[0]);
  ::close(stop_fds_[1]);
}

int ClipboardManagerStandIn::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

std::string ClipboardManagerStandIn::saved_text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// Serves two roles on one window. A SAVE_TARGETS request starts a copy of the clipboard's text,
// whose arrival comes later as a SelectionNotify; after that the window owns the clipboard and
// hands the text out itself. The loop never blocks waiting for the copy, so it can go on answering
// other requests meanwhile.
void ClipboardManagerStandIn::run() {
  Display* d = display_;
  const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  const Atom save_targets = XInternAtom(d, "SAVE_TARGETS", False);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom incoming = XInternAtom(d, "QB_MANAGER_DATA", False);
  const Window window = XGetSelectionOwner(d, manager);
  std::optional<XSelectionRequestEvent> saving;  // the save asked for, waiting for the owner's text
  bool own_clipboard = false;
  std::string text;
  for (;;) {
    // Xlib may already have read events into its own queue, where poll on the socket can't see
    // them, so the queue is emptied before sleeping.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        if (request.selection == manager && request.target == save_targets) {
          // Copy the clipboard's text first; the save is answered once it is here.
          saving = request;
          XConvertSelection(d, clipboard, utf8, incoming, window, CurrentTime);
        } else if (request.selection == clipboard && own_clipboard) {
          // Older clients may leave the property as None; the convention is then to use the
          // target's name as the property.
          const Atom property = request.property != None ? request.property : request.target;
          if (request.target == targets) {
            const Atom offered[] = {targets, utf8};
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            notify(d, request, property);
          } else if (request.target == utf8) {
            XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
            notify(d, request, property);
          } else {
            // An unsupported target is refused outright, so the requestor isn't left waiting.
            notify(d, request, None);
          }
        } else {
          notify(d, event.xselectionrequest, None);
        }
      } else if (event.type == SelectionNotify && event.xselection.selection == clipboard && saving) {
        bool saved = false;
        // None means that the clipboard has no owner or that its owner refused; the save is then
        // answered with None as well.
        if (event.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          // The length counts 32-bit units, so 1 << 24 allows 64 MiB. True deletes the property
          // once it is read to the end. Text sent in pieces arrives with type INCR instead of
          // UTF8_STRING and so counts as not saved.
          if (XGetWindowProperty(d, window, incoming, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success &&
              type == utf8 && data) {
            text.assign(reinterpret_cast<const char*>(data), count);
            saved = true;
          }
          if (data) XFree(data);
        }
        if (saved) {
          // Taking the clipboard over keeps the text available after the program that copied it
          // has gone. The owner is read back, as the server may have refused.
          XSetSelectionOwner(d, clipboard, window, CurrentTime);
          own_clipboard = XGetSelectionOwner(d, clipboard) == window;
          std::lock_guard lock(mutex_);
          ++saves_;
          text_ = text;
        }
        // Answered only after the text and the count are stored, so a program that quits on this
        // answer loses nothing.
        notify(d, *saving, saved ? saving->property : None);
        saving.reset();
      } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        // Another client has taken the clipboard, so its text is no longer this one's to offer.
        own_clipboard = false;
      }
    }
    XFlush(d);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
  }
}

BottomPanel::BottomPanel(int height) {
  display_ = open_display("bottom panel");
  const int screen = DefaultScreen(display_);
  const int width = DisplayWidth(display_, screen);
  const int screen_height = DisplayHeight(display_, screen);
  const Window panel = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, screen_height - height,
                                           unsigned(width), unsigned(height), 0, 0, 0x222222);
  const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display_, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  // The order is left, right, top, bottom, then a start and end for each edge. A panel 40 high on
  // a screen 1024 wide sets bottom to 40 and its span to 0..1023. The older _NET_WM_STRUT takes
  // just the first four.
  const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
  XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  // Placed where it asks to be, along the bottom edge.
  XSizeHints hints{};
  hints.flags = USPosition | PPosition | USSize | PSize;
  hints.x = 0;
  hints.y = screen_height - height;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display_, panel, &hints);
  // Mapped after its properties are set, so that the window manager finds type and strut when it
  // first sees the window.
  XMapWindow(display_, panel);
  XSync(display_, False);
  const int wanted = screen_height - height;
  // The work area changes only when the window manager has handled the strut: on a screen 768
  // high, a panel of 40 is in effect once the bottom reads 728. Each poll also stores its reading
  // in work_area_bottom_.
  if (!wait_until([&] { return (work_area_bottom_ = work_area_bottom_of(display_)) == wanted; })) {
    XCloseDisplay(display_);
    throw std::runtime_error("the window manager did not take the panel's strut in");
  }
}

BottomPanel::~BottomPanel() { XCloseDisplay(display_); }

SessionBus::SessionBus() {
  const std::filesystem::path socket = dir_ / "bus";
  address_ = "unix:path=" + socket.string();
  const std::string address_arg = "--address=" + address_;
  // With --nofork the spawned process is the daemon itself, so pid_ is the one to signal and reap.
  std::vector<std::string> argv{"dbus-daemon", "--session", "--nofork", "--nopidfile", address_arg};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("could not start dbus-daemon (install dbus-daemon)");
  pid_ = pid;
  // A successful spawn says only that the process started; clients can connect once the socket is
  // there.
  if (!wait_until([&] { return std::filesystem::exists(socket); })) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not open its socket");
  }
}

SessionBus::~SessionBus() {
  ::kill(pid_, SIGTERM);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
}

SilentBusName::SilentBusName(const std::string& bus_address, const std::string& name)
    : calls_(std::make_shared<int>(0)), mutex_(std::make_shared<std::mutex>()) {
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    const std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("silent bus name: " + text);
  }
  // Every call that reaches this connection is swallowed: no reply, no error, ever.
  struct Counter {
    // Shared with the object because the filter runs on GDBus's worker thread and may still be
    // running just after it has been removed.
    std::shared_ptr<int> calls;
    std::shared_ptr<std::mutex> mutex;
  };
  // Installed before the name is requested, so that no call can arrive under the name ahead of the
  // filter.
  filter_ = g_dbus_connection_add_filter(
      connection_,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
        // Only incoming method calls are dropped. Replies must pass, or the RequestName call below
        // would wait for its own answer until its time-out.
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          auto* counter = static_cast<Counter*>(data);
          {
            std::lock_guard lock(*counter->mutex);
            ++*counter->calls;
          }
          // The filter owns the message it is given, so one it swallows must be released here.
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      new Counter{calls_, mutex_}, [](gpointer data) { delete static_cast<Counter*>(data); });
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  // 1 means this connection is now the name's primary owner. A failed call leaves result at 0, and
  // a name already taken gives another code, so both end here.
  if (result != 1) {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_object_unref(connection_);
    throw std::runtime_error("silent bus name: " + name + " was not granted");
  }
}

SilentBusName::~SilentBusName() {
  g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

int SilentBusName::calls() const {
  std::lock_guard lock(*mutex_);
  return *calls_;
}

ScreenPixel::ScreenPixel() { display_ = open_display("screen pixel"); }

ScreenPixel::~ScreenPixel() { XCloseDisplay(display_); }

// Returns the colour as 0xRRGGBB whatever the screen's pixel layout: channels of 255, 128 and 0
// give 0xFF8000. An image that can't be read gives 0, the same as black.
std::uint32_t ScreenPixel::at(int x, int y) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  const auto channel = [&](unsigned long mask) -> std::uint32_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return std::uint32_t(((pixel & mask) >> shift) * 255 / (mask >> shift));
  };
  const std::uint32_t rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
  XDestroyImage(image);
  return rgb;
}

}  // namespace qb::test

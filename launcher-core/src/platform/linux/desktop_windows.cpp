// Linux backend of the desktop windows: X11 through xcb (its errors come back per request, so no
// process-wide error handler competes with the toolkit's) and the window manager's EWMH properties.
#include "platform/desktop_windows.hpp"

#include <poll.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace qb::platform {

namespace {

// Lists, inspects, activates and closes top-level windows, and names a process's image and a
// signal. Each window call opens its own XConnection, checks ok(), makes its requests and
// disconnects on return, so no X state is shared between calls. Reads go through property(), which
// turns every failure into an empty optional, while requests to the window manager go through
// send_to_manager(). Without a usable display the calls answer with an empty list, none or false.
constexpr xcb_atom_t kAtomWindow = 33;    // XA_WINDOW
constexpr xcb_atom_t kAtomCardinal = 6;   // XA_CARDINAL
constexpr xcb_atom_t kAtomAny = 0;        // AnyPropertyType
constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE
constexpr std::uint32_t kSourcePager = 2;  // EWMH source indication: a pager, honoured at once
// The budget for the whole wait in set_foreground_window, not for each poll.
constexpr auto kActivationWait = std::chrono::milliseconds(500);

// xcb hands out replies, errors and events as malloc'd memory, so they must go back through free,
// not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class XConnection {
 public:
  XConnection() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    int screen_number = 0;
    // Even a failed connect yields an object that must be disconnected, so conn_ is kept and the
    // destructor releases it.
    conn_ = xcb_connect(display, &screen_number);
    if (conn_ == nullptr || xcb_connection_has_error(conn_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // DISPLAY also picks the screen: ":0.1" gives screen_number 1, so the iterator steps once to
    // the second root. If there are fewer screens, root_ stays 0 and ok() is false.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem > 0) root_ = it.data->root;
  }
  ~XConnection() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  [[nodiscard]] bool ok() const { return conn_ != nullptr && root_ != 0 && !xcb_connection_has_error(conn_); }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }

  // The 0 is only_if_exists, so an unknown name is created; 0 comes back only when the request
  // itself fails, and the callers treat it as "no such property".
  xcb_atom_t atom(std::string_view name) const {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : 0;
  }

  // The 32-bit values of a property; none when it is absent or of another type.
  std::optional<std::vector<std::uint32_t>> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                     std::uint32_t max_values = 4096) const {
    if (name == 0) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, name, type, 0, max_values), nullptr));
    // An absent property comes back as type 0. One of another type comes back with its real type
    // and no data, which the next check turns into none.
    if (!reply || reply->type == 0 || reply->format != 32) return std::nullopt;
    if (type != kAtomAny && reply->type != type) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 values. They are copied out because the reply is
    // freed on return.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + count);
  }

  std::optional<std::uint32_t> first_value(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
    auto values = property(window, name, type, 1);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
  }

  // A client message to the window manager about the window, as EWMH asks.
  bool send_to_manager(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                       std::uint32_t d2) const {
    if (type == 0) return false;
    xcb_client_message_event_t event;
    // Clears the unused data words as well, since the event is sent to the server whole.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    // Sent to the root with the substructure masks, which is where a window manager listens for
    // requests about its clients.
    const auto cookie = xcb_send_event_checked(
        conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict. True means the event was accepted for delivery, not that the
    // manager acted on it.
    Reply<xcb_generic_error_t> error(xcb_request_check(conn_, cookie));
    return !error;
  }

  std::optional<xcb_window_t> active_window() const {
    auto active = first_value(root_, atom("_NET_ACTIVE_WINDOW"), kAtomWindow);
    // The manager may write 0 when no window is active; that reads the same as a missing property.
    if (!active || *active == 0) return std::nullopt;
    return *active;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

bool window_is_iconic(const XConnection& x, xcb_window_t window) {
  const xcb_atom_t wm_state = x.atom("WM_STATE");
  // The WM_STATE property has the atom WM_STATE as its type too, hence the same argument twice;
  // its first value is the state.
  if (auto state = x.first_value(window, wm_state, wm_state); state && *state == kIconicState) return true;
  const xcb_atom_t hidden = x.atom("_NET_WM_STATE_HIDDEN");
  if (auto states = x.property(window, x.atom("_NET_WM_STATE"), 4 /* XA_ATOM */)) {
    for (auto s : *states) {
      // A failed atom lookup gives 0, which must not match a list entry.
      if (s == hidden && hidden != 0) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<TopLevelWindow> top_level_windows() {
  std::vector<TopLevelWindow> out;
  XConnection x;
  if (!x.ok()) return out;
  auto clients = x.property(x.root(), x.atom("_NET_CLIENT_LIST"), kAtomWindow);
  if (!clients) return out;
  const xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
  const xcb_atom_t transient_atom = x.atom("WM_TRANSIENT_FOR");
  for (const xcb_window_t window : *clients) {
    TopLevelWindow w;
    w.handle = window;
    // 0 stands for a window that doesn't tell its process; process_image_path answers none for it.
    w.process_id = x.first_value(window, pid_atom, kAtomCardinal).value_or(0);
    auto owner = x.first_value(window, transient_atom, kAtomWindow);
    w.has_owner = owner.has_value() && *owner != 0;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
    if (!attributes) continue;  // gone meanwhile
    // Iconified windows are normally unmapped, so the map state alone would report a minimized
    // window as invisible.
    w.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE || window_is_iconic(x, window);
    out.push_back(w);
  }
  return out;
}

bool is_window_minimized(WindowHandle window) {
  XConnection x;
  return x.ok() && window_is_iconic(x, static_cast<xcb_window_t>(window));
}

void restore_window(WindowHandle window) {
  XConnection x;
  if (!x.ok()) return;
  // Mapping an iconified client asks its manager to show it again (ICCCM 4.1.4).
  // Checked, so the request has reached the server before the connection goes.
  std::free(xcb_request_check(x.get(), xcb_map_window_checked(x.get(), static_cast<xcb_window_t>(window))));
}

std::optional<WindowHandle> foreground_window() {
  XConnection x;
  if (!x.ok()) return std::nullopt;
  auto active = x.active_window();
  if (!active) return std::nullopt;
  return static_cast<WindowHandle>(*active);
}

bool set_foreground_window(WindowHandle handle) {
  XConnection x;
  if (!x.ok()) return false;
  const auto window = static_cast<xcb_window_t>(handle);
  if (x.active_window() == window) return true;
  // Hear the manager's answer: it changes _NET_ACTIVE_WINDOW on the root.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selected before the message goes out, so a quick answer can't slip by. The mask belongs to
  // this connection and ends with it.
  xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, &mask);
  if (!x.send_to_manager(window, x.atom("_NET_ACTIVE_WINDOW"), kSourcePager, XCB_CURRENT_TIME, 0)) return false;
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  for (;;) {
    // Read before the time left is checked, so a change that arrives during the last poll still
    // counts.
    if (x.active_window() == window) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{xcb_get_file_descriptor(x.get()), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
    while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) std::free(event);
    // A broken connection keeps the descriptor readable, and the loop would spin until the
    // deadline.
    if (xcb_connection_has_error(x.get())) return false;
  }
}

bool post_close_to_window(WindowHandle handle) {
  XConnection x;
  if (!x.ok()) return false;
  // The argument order differs from _NET_ACTIVE_WINDOW: here the timestamp comes first and the
  // source second.
  return x.send_to_manager(static_cast<xcb_window_t>(handle), x.atom("_NET_CLOSE_WINDOW"), XCB_CURRENT_TIME,
                           kSourcePager, 0);
}

void allow_set_foreground_window(std::uint32_t) {}

std::optional<std::filesystem::path> process_image_path(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  std::string buffer(4096, '\0');
  const std::string link = "/proc/" + std::to_string(process_id) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink adds no terminator and cuts long targets silently, so a result that fills all 4096
  // bytes may be incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer);
}

}  // namespace qb::platform

namespace qb::platform {

// The abbreviation comes without its prefix: 9 gives "KILL" and so "SIGKILL". A number without a
// name is returned as digits.
std::string signal_name(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return std::to_string(signal);
}

}  // namespace qb::platform

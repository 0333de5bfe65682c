// The stand-in game. Test releases ship it as client/quillbrook-game.exe. It reads its whole session
// from standard input, records what it was given, and then plays a script: start markers on its
// standard output (the launcher's game log), the overlay bridge, the instance lock with its
// activation listener, a real X11 window, memory, crash reports, and its end.
//
// The script is the JSON object in GAME_STANDIN_SCRIPT (outside the launcher's own prefixes):
//   "record":  a file that receives {"args", "env", "session_hex"} once the session is read
//   "events":  a file that receives one line per thing the stand-in saw (bridge replies, activations)
//   "steps":   done in order, each an object with one of:
//     {"log": TEXT}                 TEXT and a line feed on standard output
//     {"log_part": TEXT}            TEXT without a line feed
//     {"wait_file": PATH}           waits until PATH exists (the test's go-ahead)
//     {"bridge": "HELLO"|"SESSION", "token": T?, "raw": LINE?}
//                                   connects to QUILLBROOK_BRIDGE_ADDR, greets (with T in place of the
//                                   given token, or with the raw LINE), records the reply line
//     {"send": LINE}                sends LINE and a line feed on the open bridge connection
//     {"send_raw": BYTES}           sends the bytes as they are
//     {"expect": N}                 reads N lines from the bridge and records each
//     {"close_bridge": true}        closes the bridge connection
//     {"lock": true}                starts the activation listener and writes game-instance.lock
//     {"window": TITLE}             opens a window with the title (when DISPLAY is set); closing it
//                                   ends the stand-in with "close_code" (default 0)
//     {"dialog": TITLE}             opens a dialog window (WM_TRANSIENT_FOR) whose owner is a
//                                   window of its own that is never shown; closing it does nothing
//     {"wait_closed": true}         waits until the window is closed
//     {"allocate_mib": N}           allocates and touches N MiB; records "allocated N" or "refused N"
//     {"crash_report": NAME, "age_s": S?, "text": T?}
//                                   writes TESSARK_HOME/crash-reports/NAME, S seconds old
//     {"exit": CODE}                ends with the code
//     {"signal": NUMBER}            ends by the signal
//   After the last step the stand-in ends with 0.
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::mutex events_mutex;
std::string events_path;

void record_event(const std::string& line) {
  if (events_path.empty()) return;
  std::lock_guard lock(events_mutex);
  std::ofstream out(events_path, std::ios::binary | std::ios::app);
  out << line << "\n";
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line from the socket (without its LF); none at the end or on an error.
std::optional<std::string> read_line(int fd, std::string& buffer) {
  for (;;) {
    const auto lf = buffer.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

int connect_to(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ---- The window ----------------------------------------------------------------------------------

std::atomic<bool> window_closed{false};
int close_code = 0;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

// A top-level window of this process, not yet shown.
xcb_window_t create_window(xcb_connection_t* c, xcb_screen_t* screen, const std::string& title, std::uint16_t width,
                           std::uint16_t height) {
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"), utf8, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  return window;
}

xcb_connection_t* connect_display(xcb_screen_t** screen) {
  if (env("DISPLAY").empty()) return nullptr;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  *screen = it.data;
  return c;
}

// A dialog owned by a window that is never shown: a window of the game's process that the launcher
// must not take for the game's own. Its connection stays open for the life of the process.
void open_dialog(const std::string& title) {
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* c = connect_display(&screen);
  if (c == nullptr) return;
  const xcb_window_t owner = create_window(c, screen, title + " (owner)", 888, 486);
  const xcb_window_t dialog = create_window(c, screen, title, 320, 160);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, dialog, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  xcb_map_window(c, dialog);
  xcb_flush(c);
  record_event("dialog-opened");
}

void open_window(const std::string& title) {
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* c = connect_display(&screen);
  if (c == nullptr) return;
  const xcb_window_t window = create_window(c, screen, title, 888, 486);
  const xcb_atom_t protocols = intern(c, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = intern(c, "WM_DELETE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
  xcb_map_window(c, window);
  xcb_flush(c);
  record_event("window-opened");
  std::thread([c, protocols, delete_window] {
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == protocols && message->data.data32[0] == delete_window) {
          record_event("window-closed");
          std::fflush(stdout);
          window_closed = true;
          std::_Exit(close_code);
        }
      }
      std::free(event);
    }
  }).detach();
}

// ---- The instance lock ---------------------------------------------------------------------------

void start_activation_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd, 4);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string token = "standin-activation-token";
  const fs::path lock = env("QUILLBROOK_GAME_INSTANCE_FILE");
  std::error_code ec;
  fs::create_directories(lock.parent_path(), ec);
  std::ofstream(lock, std::ios::binary | std::ios::trunc) << "127.0.0.1:" << ntohs(sa.sin_port) << "\n" << token << "\n";
  record_event("lock-written");
  std::thread([fd, token] {
    for (;;) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      std::string buffer;
      auto line = read_line(peer, buffer);
      if (line && *line == "ACTIVATE\t" + token) {
        write_all(peer, "ACK\n");
        record_event("activated");
      } else {
        write_all(peer, "NO\n");
      }
      ::close(peer);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  json script = json::object();
  if (const auto text = env("GAME_STANDIN_SCRIPT"); !text.empty()) script = json::parse(text);
  events_path = script.value("events", "");
  close_code = script.value("close_code", 0);

  // The whole session first, up to the end of input.
  std::string session;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) break;
    session.append(chunk, static_cast<std::size_t>(n));
  }
  if (const std::string record = script.value("record", ""); !record.empty()) {
    json given;
    given["args"] = std::vector<std::string>(argv + 1, argv + argc);
    json environment = json::object();
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    given["env"] = environment;
    given["session_hex"] = hex(session);
    given["pid"] = ::getpid();
    std::ofstream(record, std::ios::binary | std::ios::trunc) << given.dump();
  }

  int bridge = -1;
  std::string bridge_buffer;
  for (const auto& step : script.value("steps", json::array())) {
    if (step.contains("log")) {
      std::cout << step["log"].get<std::string>() << "\n" << std::flush;
    } else if (step.contains("log_part")) {
      std::cout << step["log_part"].get<std::string>() << std::flush;
    } else if (step.contains("wait_file")) {
      const fs::path path = step["wait_file"].get<std::string>();
      while (!fs::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (step.contains("bridge")) {
      bridge = connect_to(env("QUILLBROOK_BRIDGE_ADDR"));
      if (bridge < 0) {
        record_event("bridge-unreachable");
        continue;
      }
      const std::string token = step.value("token", env("QUILLBROOK_BRIDGE_TOKEN"));
      const std::string greeting =
          step.contains("raw") ? step["raw"].get<std::string>() : step["bridge"].get<std::string>() + "\t" + token + "\t1\n";
      write_all(bridge, greeting);
      auto reply = read_line(bridge, bridge_buffer);
      record_event("reply " + (reply ? *reply : std::string("<closed>")));
    } else if (step.contains("send")) {
      write_all(bridge, step["send"].get<std::string>() + "\n");
    } else if (step.contains("send_raw")) {
      write_all(bridge, step["send_raw"].get<std::string>());
    } else if (step.contains("expect")) {
      for (int i = 0; i < step["expect"].get<int>(); ++i) {
        auto line = read_line(bridge, bridge_buffer);
        record_event("line " + (line ? *line : std::string("<closed>")));
      }
    } else if (step.contains("close_bridge")) {
      if (bridge >= 0) ::close(bridge);
      bridge = -1;
    } else if (step.contains("lock")) {
      start_activation_listener();
    } else if (step.contains("window")) {
      open_window(step["window"].get<std::string>());
    } else if (step.contains("dialog")) {
      open_dialog(step["dialog"].get<std::string>());
    } else if (step.contains("wait_closed")) {
      while (!window_closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (step.contains("allocate_mib")) {
      const auto mib = step["allocate_mib"].get<std::size_t>();
      void* block = std::malloc(mib * 1048576);
      if (block == nullptr) {
        record_event("refused " + std::to_string(mib));
      } else {
        std::memset(block, 1, mib * 1048576);
        record_event("allocated " + std::to_string(mib));
        std::free(block);
      }
    } else if (step.contains("crash_report")) {
      const fs::path folder = fs::path(env("TESSARK_HOME")) / "crash-reports";
      fs::create_directories(folder);
      const fs::path file = folder / step["crash_report"].get<std::string>();
      std::ofstream(file, std::ios::binary | std::ios::trunc) << step.value("text", "crash");
      const auto age = std::chrono::seconds(step.value("age_s", 0));
      fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    } else if (step.contains("exit")) {
      std::cout << std::flush;
      return step["exit"].get<int>();
    } else if (step.contains("signal")) {
      std::cout << std::flush;
      const int sig = step["signal"].get<int>();
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    }
  }
  return 0;
}

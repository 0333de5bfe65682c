#include "shell/instance_lock.hpp"

#include <cerrno>
#include <cstdio>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "platform/thread_name.hpp"
#include "storage/data_root.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"

namespace qb::shell {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

struct InstanceLockAccess {
  static std::unique_ptr<InstanceLock> make() { return std::unique_ptr<InstanceLock>(new InstanceLock()); }
  static InstanceLock& get(InstanceLock& l) { return l; }
};

namespace {

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' || s.back() == '\v' ||
                        s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

std::string asio_error_text(const boost::system::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// Runs the io_context for at most the limit; what is still pending is cancelled through `cancel`
// and drained, so no handler outlives the call. True when everything finished in time.
template <class Cancel>
bool run_for_deadline(asio::io_context& io, std::chrono::milliseconds limit, Cancel cancel) {
  io.restart();
  io.run_for(limit);
  if (io.stopped()) return true;
  cancel();
  io.restart();
  io.run();
  return false;
}

// One line of at most kActivationLineCap bytes from the socket, within the deadline; none on a
// closed connection, an error, a longer line or the deadline.
std::optional<std::string> read_line(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds limit) {
  asio::streambuf buffer(kActivationLineCap);
  boost::system::error_code result = asio::error::would_block;
  std::size_t size = 0;
  asio::async_read_until(socket, buffer, '\n', [&](const boost::system::error_code& ec, std::size_t n) {
    result = ec;
    size = n;
  });
  boost::system::error_code ignored;
  run_for_deadline(io, limit, [&] { socket.cancel(ignored); });
  if (result) return std::nullopt;
  std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + std::ptrdiff_t(size));
  return line;
}

bool write_all(asio::io_context& io, tcp::socket& socket, std::string_view bytes, std::chrono::milliseconds limit,
               boost::system::error_code& error) {
  error = asio::error::would_block;
  asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                    [&](const boost::system::error_code& ec, std::size_t) { error = ec; });
  boost::system::error_code ignored;
  if (!run_for_deadline(io, limit, [&] { socket.cancel(ignored); })) error = asio::error::timed_out;
  return !error;
}

void serve_instance_activation(tcp::acceptor listener, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                               std::function<void()> on_activate, InstanceLockConfig config) {
  asio::io_context& io = static_cast<asio::io_context&>(listener.get_executor().context());
  const std::string expected = "ACTIVATE\t" + token;
  while (!stop->load()) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    listener.accept(socket, ec);
    if (stop->load()) break;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(config.accept_poll);
      continue;
    }
    if (ec == asio::error::interrupted) continue;
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // The accepted socket is read asynchronously under one deadline for the whole line, so a peer
    // that trickles bytes cannot hold the listener longer than that.
    socket.non_blocking(true, ec);
    const auto line = read_line(io, socket, config.request_deadline);
    if (line && trim_end(*line) == expected) {
      boost::system::error_code write_error;
      if (write_all(io, socket, "ACK\n", config.request_deadline, write_error)) on_activate();
    }
    socket.close(ec);
  }
}

// The listener thread's entry: its name, then the listener loop with what it was handed.
void instance_listener_thread(tcp::acceptor listener, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                              std::function<void()> on_activate, InstanceLockConfig config) {
  platform::set_current_thread_name("quillbrook-single-instance");
  serve_instance_activation(std::move(listener), std::move(token), std::move(stop), std::move(on_activate), config);
}

struct Attempt {
  tcp::acceptor listener;
  std::string token;
  std::string content;
  std::uint16_t port = 0;
};

// Whether the owner named in the lock text answered: true activated, false stale; an error text for
// a failure that ends the attempt.
Result<bool> ask_owner(const LockFileContent& owner, const InstanceLockConfig& config) {
  asio::io_context io;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(owner.host, ec);
  if (ec) return false;
  tcp::socket socket(io);
  boost::system::error_code connect_error = asio::error::would_block;
  socket.async_connect(tcp::endpoint(address, owner.port), [&](const boost::system::error_code& e) { connect_error = e; });
  boost::system::error_code ignored;
  if (!run_for_deadline(io, config.connect_timeout, [&] { socket.close(ignored); })) return false;
  if (connect_error == asio::error::connection_refused || connect_error == asio::error::timed_out ||
      connect_error == asio::error::operation_aborted)
    return false;
  if (connect_error) return fail(asio_error_text(connect_error));
  boost::system::error_code write_error;
  if (!write_all(io, socket, "ACTIVATE\t" + owner.token + "\n", config.reply_timeout, write_error)) {
    if (write_error == asio::error::timed_out) return false;
    return fail(asio_error_text(write_error));
  }
  const auto reply = read_line(io, socket, config.reply_timeout);
  return is_activation_ack(reply.has_value(), reply.value_or(""));
}

// Reads the lock, waiting out a lock being written. None: the file is gone; a blank text: it stayed
// blank through every read.
Result<std::optional<std::string>> read_lock_text(const fs::path& path, const InstanceLockConfig& config) {
  std::string last;
  for (int i = 0; i < config.blank_reads; ++i) {
    std::error_code exists_error;
    if (!fs::exists(fs::symlink_status(path, exists_error))) return std::optional<std::string>();
    auto text = qb::read_file(path);
    if (!text) {
      if (!fs::exists(fs::symlink_status(path, exists_error))) return std::optional<std::string>();
      return fail(text.error());
    }
    if (!trim(*text).empty()) return std::optional<std::string>(std::move(*text));
    last = std::move(*text);
    std::this_thread::sleep_for(config.blank_wait);
  }
  return std::optional<std::string>(std::move(last));
}

// Removes the stale lock only when it still holds what was read, so a lock that a newer launcher
// wrote meanwhile is not taken from it.
Result<void> remove_stale_lock(const fs::path& path, const std::optional<std::string>& seen) {
  if (!seen) return {};  // already gone
  auto now = qb::read_file(path);
  if (now && *now != *seen) return {};
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error_text(ec));
  return {};
}

}  // namespace

fs::path instance_lock_folder() {
  if (auto folder = storage::local_data_folder()) return *folder;
  return platform::temp_folder() / storage::local_data_folder_name(storage::is_preview_install());
}

std::string make_instance_token(std::uint32_t pid, std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("{}-{}", pid, nanos);
}

std::optional<LockFileContent> parse_instance_lock(std::string_view text) {
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view line1 = text.substr(0, first_end);
  if (line1.ends_with('\r')) line1.remove_suffix(1);
  std::string_view rest = text.substr(first_end + 1);
  if (rest.empty()) return std::nullopt;
  std::string_view line2 = rest.substr(0, rest.find('\n'));
  if (line2.ends_with('\r')) line2.remove_suffix(1);
  // The address: "host:port" or "[v6]:port", and only a loopback address; any other address makes
  // the lock stale, so a planted lock cannot send the launcher's request elsewhere.
  const auto colon = line1.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string host(line1.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port_text = line1.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (const char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + unsigned(c - '0');
  }
  if (port > 65535) return std::nullopt;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec || !address.is_loopback()) return std::nullopt;
  return LockFileContent{address.to_string(), std::uint16_t(port), std::string(line2)};
}

bool is_activation_ack(bool read_ok, std::string_view line) { return read_ok && trim_end(line) == "ACK"; }

InstanceLock::~InstanceLock() {
  if (stop_) {
    stop_->store(true);
    // Wake the listener out of its poll sleep at once.
    try {
      asio::io_context io;
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), [](const boost::system::error_code&) {});
      run_for_deadline(io, std::chrono::milliseconds(100), [&] { socket.close(ec); });
    } catch (...) {
    }
  }
  if (listener_.joinable()) listener_.join();
  if (!path_.empty()) {
    auto text = qb::read_file(path_);
    if (text && *text == content_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
}

InstanceLockResult acquire_instance_lock(std::function<void()> on_activate, const InstanceLockConfig& config) {
  if (auto made = create_folder_all(config.folder); !made) return made.error();
  const fs::path path = config.folder / kInstanceLockName;
  for (int attempt = 0; attempt < config.attempts; ++attempt) {
    auto io = std::make_unique<asio::io_context>();
    tcp::acceptor listener(*io);
    boost::system::error_code ec;
    listener.open(tcp::v4(), ec);
    if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) listener.non_blocking(true, ec);
    const auto local = ec ? tcp::endpoint() : listener.local_endpoint(ec);
    if (ec) return asio_error_text(ec);

    const std::string token = make_instance_token(platform::process_id(), std::chrono::system_clock::now());
    const std::string content = fmt::format("{}:{}\n{}\n", local.address().to_string(), local.port(), token);

    // Create-new: exactly one launcher wins the file; its content is on the disk before anyone reads it.
    auto written = platform::write_file(path, content, platform::WriteMode::CreateNewAndSync);
    if (written) {
      auto lock = InstanceLockAccess::make();
      lock->path_ = path;
      lock->content_ = content;
      lock->port_ = local.port();
      lock->stop_ = std::make_shared<std::atomic<bool>>(false);
      try {
        lock->listener_ = std::thread([listener = std::move(listener), io = std::move(io), token, stop = lock->stop_,
                                       on_activate = std::move(on_activate), config]() mutable {
          instance_listener_thread(std::move(listener), std::move(token), std::move(stop), std::move(on_activate), config);
        });
      } catch (const std::system_error& e) {
        lock->path_.clear();
        std::error_code ignored;
        fs::remove(path, ignored);
        return io_error_text(e.code());
      }
      return lock;
    }
    // Not created: another launcher's lock stands there, or the folder refused the file.
    std::error_code exists_error;
    if (!fs::exists(fs::symlink_status(path, exists_error))) return written.error();

    auto seen = read_lock_text(path, config);
    if (!seen) return seen.error();
    if (*seen) {
      if (const auto owner = parse_instance_lock(**seen)) {
        auto answered = ask_owner(*owner, config);
        if (!answered) return answered.error();
        if (*answered) return OtherInstanceActivated{};
      }
    }
    if (auto removed = remove_stale_lock(path, *seen); !removed) return removed.error();
  }
  return std::string(kInstanceLockFailure);
}

void release_instance_lock(std::unique_ptr<InstanceLock> lock) { lock.reset(); }

}  // namespace qb::shell

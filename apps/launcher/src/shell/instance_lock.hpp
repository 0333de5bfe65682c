#pragma once
// One launcher window per user: the first launcher holds a lock file naming its loopback listener;
// a second launcher asks it to come forward over that listener and then ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "util/result.hpp"

namespace qb::shell {

inline constexpr std::string_view kInstanceLockName = "launcher-instance.lock";
inline constexpr std::string_view kInstanceLockFailure = "could not acquire the Quillbrook launcher instance lock";
inline constexpr std::size_t kActivationLineCap = 8192;

// Time limits of the lock exchange; the defaults are the launcher's own.
struct InstanceLockConfig {
  std::filesystem::path folder;  // where launcher-instance.lock lives
  int attempts = 4;
  int blank_reads = 10;
  std::chrono::milliseconds blank_wait{25};
  std::chrono::milliseconds connect_timeout{250};
  std::chrono::milliseconds reply_timeout{500};
  std::chrono::milliseconds request_deadline{1000};  // the owner's whole wait for one request line
  std::chrono::milliseconds accept_poll{40};
};

// The folder of the lock: Quillbrook (QuillbrookDev in a preview install) in the local data folder,
// or under the system's temporary folder when there is none.
std::filesystem::path instance_lock_folder();

// The token of one attempt: "{pid}-{nanoseconds since the Unix epoch}".
std::string make_instance_token(std::uint32_t pid, std::chrono::system_clock::time_point now);

// The parsed lock file: the owner's address line (loopback only) and its token; none for content
// that counts as stale.
struct LockFileContent {
  std::string host;
  std::uint16_t port = 0;
  std::string token;
};
std::optional<LockFileContent> parse_instance_lock(std::string_view text);

// The owner's reply is accepted when it reads "ACK" after trailing whitespace is removed.
bool is_activation_ack(bool read_ok, std::string_view line);

// The held lock; destroying it stops the listener and removes the file it wrote (release_instance_lock).
class InstanceLock {
public:
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::string& content() const { return content_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

private:
  friend struct InstanceLockAccess;
  friend std::variant<std::unique_ptr<InstanceLock>, struct OtherInstanceActivated, std::string> acquire_instance_lock(
      std::function<void()> on_activate, const struct InstanceLockConfig& config);
  InstanceLock() = default;
  std::filesystem::path path_;
  std::string content_;
  std::uint16_t port_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread listener_;
};

struct OtherInstanceActivated {};
using InstanceLockResult = std::variant<std::unique_ptr<InstanceLock>, OtherInstanceActivated, std::string>;

// Takes the lock, or asks its live owner to come forward. on_activate runs on the listener thread for
// every accepted request; it must be thread-safe (it posts ActivateWindow to the window).
InstanceLockResult acquire_instance_lock(std::function<void()> on_activate, const InstanceLockConfig& config);

// Drops the lock now (the same as destroying it).
void release_instance_lock(std::unique_ptr<InstanceLock> lock);

}  // namespace qb::shell

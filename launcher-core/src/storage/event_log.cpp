#include "storage/event_log.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "storage/redaction.hpp"
#include "util/clock.hpp"
#include "platform/file_io.hpp"
#include "util/json.hpp"

namespace qb::storage {

namespace fs = std::filesystem;

namespace {

// Appends of one process are serialised: the rotation check and the write of a line happen under one
// lock, so two threads never rotate twice or interleave their lines.
std::timed_mutex& log_mutex() {
  static std::timed_mutex m;
  return m;
}

// Set while this thread holds the log lock. A thread that breaks inside an append (a fatal signal while
// writing) must not wait for the lock it holds itself, or the process would hang instead of ending.
thread_local bool t_holds_log_lock = false;

struct HoldsLogLock {
  bool previous = t_holds_log_lock;
  HoldsLogLock() { t_holds_log_lock = true; }
  ~HoldsLogLock() { t_holds_log_lock = previous; }
  HoldsLogLock(const HoldsLogLock&) = delete;
  HoldsLogLock& operator=(const HoldsLogLock&) = delete;
};

bool path_is_usable(const fs::path& p) { return ensure_not_link(p).has_value(); }

void append_event(const fs::path& root, std::string_view message, bool panicking);

}  // namespace

fs::path event_log_path(const fs::path& root) { return root / kEventLogRelativePath; }

void append_launcher_event(const fs::path& root, std::string_view message) { append_event(root, message, false); }

namespace {

void append_event(const fs::path& root, std::string_view message, bool panicking) {
  const fs::path log = event_log_path(root);
  if (!create_folder_all(log.parent_path())) return;

  // Build the line before taking the lock: redaction reads the settings file.
  const std::string text = names_sensitive_key(message) ? std::string(kSensitiveOmitted) : std::string(message);
  const std::string redacted = redact_identity_text(text, read_identity_values(root));
  const bool is_panic = redacted.starts_with("launcher panic");
  nlohmann::json record = {{"event", is_panic ? "launcher_panic" : "launcher_error"},
                           {"message", redacted},
                           {"schema", 1},
                           {"timestamp_unix_seconds", unix_time_now()}};
  std::string line = json_compact(record);
  line.push_back('\n');

  std::unique_lock lock(log_mutex(), std::defer_lock);
  if (!panicking) {
    lock.lock();
  } else if (!t_holds_log_lock) {
    // A panic record is written without the lock rather than never: the thread holding it may be the
    // one that is stuck or broken.
    (void)lock.try_lock_for(std::chrono::milliseconds(500));
  }
  const HoldsLogLock holds;
  if (!path_is_usable(log)) return;
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (!ec && size > kEventLogRotateAbove) {
    fs::path older = log;
    older += ".1";
    fs::remove(older, ec);
    fs::rename(log, older, ec);
  }
  (void)platform::write_file(log, line, platform::WriteMode::Append);
}

}  // namespace

void report_panic(std::string_view file, unsigned line, std::string_view payload) {
  append_event(resolve_data_root(), fmt::format("launcher panic at {}:{}: {}", file, line, payload), true);
}

namespace {

std::atomic<bool> g_panic_reported{false};

void on_terminate() {
  if (!g_panic_reported.exchange(true)) {
    std::string payload = "unclassified panic";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        payload = e.what();
      } catch (const std::string& s) {
        payload = s;
      } catch (const char* s) {
        payload = s;
      } catch (...) {
      }
    }
    report_panic("<unknown>", 0, payload);
  }
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

extern "C" void on_fatal_signal(int sig) {
  // Best effort in a process that is already broken: write one record, then die of the same signal.
  if (!g_panic_reported.exchange(true)) {
    // The record needs the allocator and the file system; should either be stuck in this broken
    // process, the alarm still ends it instead of leaving it hanging.
    platform::end_process_after(5);
    report_panic("<signal>", static_cast<unsigned>(sig), fmt::format("fatal signal {}", sig));
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void install_panic_hook() {
  std::set_terminate(on_terminate);
  for (int sig : platform::fatal_fault_signals()) std::signal(sig, on_fatal_signal);
}

void panic(std::string_view message, std::source_location where) {
  if (!g_panic_reported.exchange(true)) report_panic(where.file_name(), where.line(), message);
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace qb::storage

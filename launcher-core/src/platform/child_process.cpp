// What every backend's ChildProcess shares: ownership moves with the object, and dropping it ends the
// child (reset, in the backend).
#include "platform/process.hpp"

namespace qb::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      stdin_(other.stdin_),
      stdout_(other.stdout_),
      line_buffer_(std::move(other.line_buffer_)),
      stdout_ended_(other.stdout_ended_),
      detached_(other.detached_),
      status_(other.status_) {
  other.pid_ = 0;
  other.pidfd_ = other.stdin_ = other.stdout_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    stdin_ = other.stdin_;
    stdout_ = other.stdout_;
    line_buffer_ = std::move(other.line_buffer_);
    stdout_ended_ = other.stdout_ended_;
    detached_ = other.detached_;
    status_ = other.status_;
    other.pid_ = 0;
    other.pidfd_ = other.stdin_ = other.stdout_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

}  // namespace qb::platform

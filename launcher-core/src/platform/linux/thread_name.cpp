#include "platform/thread_name.hpp"

#include <pthread.h>

namespace qb::platform {

std::string cut_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void set_current_thread_name(std::string_view name) {
  const std::string cut = cut_thread_name(name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace qb::platform

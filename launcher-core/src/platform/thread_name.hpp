#pragma once
// Naming the calling thread for debuggers and process listings. Linux keeps at most 15 bytes of a
// thread's name, so a longer name is cut there (at a UTF-8 character boundary).
#include <string>
#include <string_view>

namespace qb::platform {

// The name as the system will keep it.
std::string cut_thread_name(std::string_view name);

// Best effort: a name the system refuses is silently not set.
void set_current_thread_name(std::string_view name);

}  // namespace qb::platform

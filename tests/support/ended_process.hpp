#pragma once
// The id of a process that has run and ended: what a launcher killed mid-write leaves in the names of
// its temporary files.
#include <cstdint>

namespace qb::test {

// Starts a short program, waits for it and returns its id, which no process holds right after.
std::uint32_t ended_process_id();

}  // namespace qb::test

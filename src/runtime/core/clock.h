// The runtime's one microsecond clock; every timer, time stamp and log line reads it.
#pragma once

#include <cstdint>

namespace kt2rt {

// Microseconds since the first call in the process (monotonic; the first call returns 0 or close
// to it). Safe from any thread and from signal handlers.
std::uint64_t nowMicros();

} // namespace kt2rt

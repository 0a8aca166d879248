#pragma once
// The host's wall clock for the game's clock rows: UTC time and the local date in the host's
// own time zone. Safe from any thread.

#include "psp_recomp.h"

namespace kt2rt::kernel {

// A local date and time, as the host's calendar gives it.
struct LocalDateTime {
    u32 year = 0;
    u32 month = 0; // 1 to 12
    u32 day = 0;
    u32 hour = 0;
    u32 minute = 0;
    u32 second = 0;
    u32 millisecond = 0;
};

// Microseconds since 1970-01-01 00:00 UTC.
u64 hostUtcMicros();

// The local date and time at utcMicros in the host's time zone (as it stands now: a change of
// the zone while the game runs is seen).
LocalDateTime localDateTime(u64 utcMicros);

} // namespace kt2rt::kernel

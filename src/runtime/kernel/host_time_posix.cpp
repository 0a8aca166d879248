/*
 * Reads the realtime clock as whole microseconds and splits such a count into local calendar
 * fields through localtime_r.
 */
#include "runtime/kernel/host_time.h"

#include <time.h>

namespace kt2rt::kernel {

u64 hostUtcMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time before 1970 would wrap to a huge unsigned value, so it reads as 0.
    if (now.tv_sec < 0) return 0;
    return static_cast<u64>(now.tv_sec) * 1000000u + static_cast<u64>(now.tv_nsec) / 1000u;
}

LocalDateTime localDateTime(u64 utcMicros) {
    // localtime_r need not look at TZ again; tzset makes it.
    ::tzset();
    time_t seconds = static_cast<time_t>(utcMicros / 1000000u);
    tm local{};
    LocalDateTime d;
    if (!::localtime_r(&seconds, &local)) return d;
    d.year = static_cast<u32>(local.tm_year + 1900);
    d.month = static_cast<u32>(local.tm_mon + 1);
    d.day = static_cast<u32>(local.tm_mday);
    d.hour = static_cast<u32>(local.tm_hour);
    d.minute = static_cast<u32>(local.tm_min);
    d.second = static_cast<u32>(local.tm_sec);
    // tm has no fraction, so it comes from the input: 1234567 microseconds are 1234 milliseconds,
    // of which 234 remain.
    d.millisecond = static_cast<u32>(utcMicros / 1000u % 1000u);
    return d;
}

} // namespace kt2rt::kernel

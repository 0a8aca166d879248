/*
 * Converts between the system's 100 ns ticks since 1601 and microseconds since 1970, and lets
 * Windows apply the time zone to the result.
 */
#include "runtime/kernel/host_time.h"

#include <windows.h>

namespace kt2rt::kernel {
namespace {

// FILETIME ticks (100 ns) from 1601 to 1970.
constexpr u64 kUnixEpochTicks = 116444736000000000ull;

} // namespace

u64 hostUtcMicros() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const u64 ticks = (static_cast<u64>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Checked before the unsigned subtraction, which would wrap for a clock set before 1970.
    return ticks < kUnixEpochTicks ? 0 : (ticks - kUnixEpochTicks) / 10u;
}

LocalDateTime localDateTime(u64 utcMicros) {
    const u64 ticks = utcMicros * 10u + kUnixEpochTicks;
    // The low half comes first; the cast drops the upper 32 bits.
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    // Returned with all fields zero when either conversion fails.
    LocalDateTime d;
    // The zone's rules for that moment, as they stand now.
    if (!::FileTimeToSystemTime(&utc, &universal) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return d;
    }
    d.year = local.wYear;
    d.month = local.wMonth;
    d.day = local.wDay;
    d.hour = local.wHour;
    d.minute = local.wMinute;
    d.second = local.wSecond;
    d.millisecond = static_cast<u32>(utcMicros / 1000u % 1000u);
    return d;
}

} // namespace kt2rt::kernel

// The host's locale, time zone and user name from the user's locale settings, the time zone
// information and the logon name.

#include "runtime/utility/system_params.h"

#include <windows.h>
#include <lmcons.h>

#include "launcher/text_encoding.h"

namespace kt2rt::utility {

std::optional<s32> hostLocaleInt(LocaleItem item) {
    DWORD value = 0;
    const LCTYPE type =
        (item == LocaleItem::kDateOrder ? LOCALE_IDATE : LOCALE_ITIME) | LOCALE_RETURN_NUMBER;
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, reinterpret_cast<LPWSTR>(&value),
                          sizeof value / sizeof(wchar_t)) == 0) {
        return std::nullopt;
    }
    const s32 limit = item == LocaleItem::kDateOrder ? 2 : 1;
    if (value > static_cast<DWORD>(limit)) return std::nullopt;
    return static_cast<s32>(value);
}

HostTimeZone hostTimeZone(u64 utcMicros) {
    // The rules of the year in question, so that daylight saving is judged for that moment.
    constexpr u64 kUnixEpochTicks = 116444736000000000ull;
    const u64 ticks = utcMicros * 10u + kUnixEpochTicks;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
    TIME_ZONE_INFORMATION zoneInfo{};
    HostTimeZone zone;
    if (!::FileTimeToSystemTime(&utc, &universal) ||
        ::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
        !::GetTimeZoneInformationForYear(universal.wYear, &dynamic, &zoneInfo)) {
        return zone;
    }
    zone.biasMinutes = static_cast<s32>(zoneInfo.Bias + zoneInfo.StandardBias);
    if (::SystemTimeToTzSpecificLocalTime(&zoneInfo, &universal, &local)) {
        FILETIME localFile{};
        if (::SystemTimeToFileTime(&local, &localFile)) {
            const u64 localTicks =
                (static_cast<u64>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime;
            const s64 offsetMinutes =
                (static_cast<s64>(localTicks) - static_cast<s64>(ticks)) / 600000000;
            // Local time ahead of standard time: daylight saving is in force.
            zone.daylight = -offsetMinutes != zone.biasMinutes && zoneInfo.DaylightDate.wMonth != 0;
        }
    }
    return zone;
}

std::optional<std::string> hostUserName() {
    wchar_t name[UNLEN + 1] = {};
    DWORD size = UNLEN + 1;
    if (!::GetUserNameW(name, &size) || size <= 1) return std::nullopt;
    // size counts the terminating NUL; wchar_t is UTF-16 on Windows.
    return wideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), size - 1));
}

} // namespace kt2rt::utility

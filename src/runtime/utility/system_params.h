#pragma once
// The PSP's system settings as the game reads them: the date and time formats, the time zone and
// daylight saving follow the host, the other integer settings are fixed, and the nickname is the
// host user's name. Settings the game writes are checked and dropped. Emulation thread only.

#include <optional>
#include <string>
#include <string_view>

#include "psp_recomp.h"

namespace kt2rt::utility {

// The host's locale settings behind the date and time formats, in the numbering of Windows'
// LOCALE_IDATE (0 month-day-year, 1 day-month-year, 2 year-month-day) and LOCALE_ITIME (0 12-hour
// clock, 1 24-hour clock).
enum class LocaleItem { kDateOrder, kTimeFormat };

struct HostTimeZone {
    s32 biasMinutes = 0;   // minutes to add to local standard time to get UTC
    bool daylight = false; // daylight saving is in force
};

// The host's answers (the Linux layer is system_params_posix.cpp). nullopt: the host does not say.
std::optional<s32> hostLocaleInt(LocaleItem item);
// The zone as it stands at utcMicros.
HostTimeZone hostTimeZone(u64 utcMicros);
// The login name of the user running the game, as the host stores it.
std::optional<std::string> hostUserName();

// A strftime format of the host's locale (its date or its time format) as the item's value; nullopt
// when the format does not show it.
std::optional<s32> localeIntFromFormat(LocaleItem item, std::string_view format);

// The nickname the game reads for a host user name: "PLAYER" when there is none, it is empty or it
// has more than 63 UTF-16 code units; at most 127 bytes of UTF-8.
std::string nicknameFor(const std::optional<std::string>& userName);

// For tests: answers that stand in for the host's; nullopt asks the host again.
struct HostSystemAnswers {
    std::optional<s32> dateOrder;
    std::optional<s32> timeFormat;
    HostTimeZone zone;
    std::optional<std::string> userName;
};
void setHostSystemForTesting(std::optional<HostSystemAnswers> answers);

} // namespace kt2rt::utility

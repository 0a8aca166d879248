// The host's locale, time zone and user name: the locale's date and time formats from nl_langinfo,
// the zone from localtime_r, the name from the password database.

#include "runtime/utility/system_params.h"

#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kt2rt::utility {

std::optional<s32> hostLocaleInt(LocaleItem item) {
    // The user's locale from the environment, without touching the process's own.
    const locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return std::nullopt;
    const char* format = ::nl_langinfo_l(item == LocaleItem::kDateOrder ? D_FMT : T_FMT, locale);
    const std::string text = format ? format : "";
    ::freelocale(locale);
    return localeIntFromFormat(item, text);
}

HostTimeZone hostTimeZone(u64 utcMicros) {
    // localtime_r need not look at TZ again; tzset makes it.
    ::tzset();
    const time_t now = static_cast<time_t>(utcMicros / 1000000u);
    tm local{};
    if (!::localtime_r(&now, &local)) return {};
    HostTimeZone zone;
    zone.daylight = local.tm_isdst > 0;
    long standardOffset = local.tm_gmtoff;
    if (zone.daylight) {
        // The standard offset is the one of the other half of the year.
        constexpr time_t kHalfYear = 182 * 24 * 3600;
        for (const time_t probe : {now - kHalfYear, now + kHalfYear}) {
            tm other{};
            if (::localtime_r(&probe, &other) && other.tm_isdst == 0) {
                standardOffset = other.tm_gmtoff;
                break;
            }
        }
    }
    zone.biasMinutes = static_cast<s32>(-standardOffset / 60);
    return zone;
}

std::optional<std::string> hostUserName() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0 || !found || !entry.pw_name) return std::nullopt;
    return std::string(entry.pw_name);
}

} // namespace kt2rt::utility

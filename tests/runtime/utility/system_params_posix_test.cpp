// The host layer of the system settings against the environment it reads: TZ rules (no time-zone
// database needed) and the locale variables.

#include "runtime/utility/system_params.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/utility/savedata_helpers.h"
#include "utility_call.h"

namespace {

using namespace kt2rt::utility;

// Fixed moments in microseconds, one on each side of the daylight saving changes, so that the
// results do not depend on the day the tests run.
constexpr u64 kWinter = 1768478400ull * 1000000u; // 2026-01-15 12:00 UTC
constexpr u64 kSummer = 1784116800ull * 1000000u; // 2026-07-15 12:00 UTC

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string because setenv may invalidate the pointer that getenv returned.
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    ~ScopedEnv() {
        // A variable that was not set is removed again, since an empty value is not the same as
        // none. The time zone is then read anew, so that the C library does not keep the test's
        // rule.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
        ::tzset();
    }
    // A copy would restore the old value a second time, perhaps in the middle of another test.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object. The callers pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HostSystem, TimeZoneBiasLeavesDaylightSavingOut) {
    struct Case {
        const char* tz;
        u64 when;
        s32 bias;
        bool daylight;
    };
    // The bias is UTC minus local time in minutes, with the same sign as in a TZ rule: CET-1 is
    // one hour east and gives -60. It stays the same in summer, when only the flag changes.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, -60, false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, -60, true},
        {"EST5EDT,M3.2.0,M11.1.0", kWinter, 300, false},
        {"EST5EDT,M3.2.0,M11.1.0", kSummer, 300, true},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", kWinter, -600, true}, // southern summer
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", kSummer, -600, false},
        {"IST-5:30", kSummer, -330, false},
        {"UTC0", kWinter, 0, false},
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        const HostTimeZone zone = hostTimeZone(c.when);
        EXPECT_EQ(zone.biasMinutes, c.bias) << c.tz << " " << c.when;
        EXPECT_EQ(zone.daylight, c.daylight) << c.tz << " " << c.when;
    }
}

TEST(HostSystem, LocaleComesFromTheEnvironment) {
    {
        // LC_ALL overrides the other locale variables, so whatever else the host has set does not
        // matter here.
        ScopedEnv all("LC_ALL", "C");
        EXPECT_EQ(hostLocaleInt(LocaleItem::kDateOrder), 0);  // %m/%d/%y
        EXPECT_EQ(hostLocaleInt(LocaleItem::kTimeFormat), 1); // %H:%M:%S
    }
    {
        ScopedEnv all("LC_ALL",
                      "xx_NOWHERE.UTF-8"); // not installed: the host does not say
        EXPECT_EQ(hostLocaleInt(LocaleItem::kDateOrder), std::nullopt);
        EXPECT_EQ(hostLocaleInt(LocaleItem::kTimeFormat), std::nullopt);
    }
}

TEST(HostSystem, UserNameIsTheLoginName) {
    const std::optional<std::string> name = hostUserName();
    ASSERT_TRUE(name.has_value());
    // The name differs from host to host, so only its presence can be checked.
    EXPECT_FALSE(name->empty());
}

TEST(HostSystem, CallsReadTheHostWhenNothingStandsIn) {
    kt2test::requireGuestMemory();
    setHostSystemForTesting(std::nullopt);
    // This rule names no daylight saving time, so the expected values hold on any date.
    ScopedEnv tz("TZ", "IST-5:30");
    ScopedEnv all("LC_ALL", "C");
    constexpr u32 kOut = 0x08820000;
    const struct {
        u32 id;
        // Setting 6 is 330 where hostTimeZone gives -330: the guest counts minutes east of UTC, so
        // the sign is turned around.
        s32 value;
    } cases[] = {{4, 1}, {5, 0}, {6, 330}, {7, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(kt2test::callUtility(0xa5da2406, c.id, kOut), 0u);
        EXPECT_EQ(static_cast<s32>(readGuestWord(kOut)), c.value) << c.id;
    }
}

} // namespace

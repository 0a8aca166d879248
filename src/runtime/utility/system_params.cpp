/*
 * Answers the game's reads of the system settings from the host or from fixed values, and checks
 * its writes without keeping them. An integer read goes from its handler through kIntParams to a
 * small reader function; the nickname has a handler of its own. The readers ask gTestAnswers first
 * and turn to the host only when no test answers are set. Nothing is cached here, so each read
 * asks again. Values go to guest memory at an address the game passes, while the return value
 * carries only 0 or an error.
 */
#include "runtime/utility/system_params.h"

#include <iterator>

#include "launcher/text_encoding.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/host_time.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/utility_self_test.h"

namespace kt2rt::utility {
namespace {

constexpr u32 kErrorNicknameBuffer = 0x80110102; // too small for the name and its NUL
constexpr u32 kErrorUnknownParam = 0x80110103;
constexpr u32 kErrorBadValue = 0x80110104;

constexpr u32 kNicknameParam = 1;
constexpr u32 kAdhocChannelParam = 2;
constexpr u32 kPowerSaveParam = 3;
constexpr size_t kUserNameUnits = 64; // the host buffer, its NUL included
constexpr size_t kMaxNicknameBytes = 127;

// While this is set the host is not asked at all: an empty field in it means "the host does not
// say", not "ask the host for this one".
std::optional<HostSystemAnswers> gTestAnswers;

// The fallback covers a host that does not say and a test answer left empty alike, so the callers
// get a number in either case.
s32 localeInt(LocaleItem item, s32 fallback) {
    std::optional<s32> value;
    if (gTestAnswers) {
        value = item == LocaleItem::kDateOrder ? gTestAnswers->dateOrder : gTestAnswers->timeFormat;
    } else {
        value = hostLocaleInt(item);
    }
    return value.value_or(fallback);
}

HostTimeZone timeZone() {
    return gTestAnswers ? gTestAnswers->zone : hostTimeZone(kernel::hostUtcMicros());
}

std::optional<std::string> userName() {
    return gTestAnswers ? gTestAnswers->userName : hostUserName();
}

// The PSP's date format: 0 year-month-day, 1 month-day-year, 2 day-month-year.
s32 dateFormat() {
    // The two numberings are one step apart: host 0 gives 1, 1 gives 2 and 2 gives 0. Without a
    // host answer the fallback 0 selects month-day-year.
    switch (localeInt(LocaleItem::kDateOrder, 0)) {
    case 0:
        return 1;
    case 1:
        return 2;
    default:
        return 0;
    }
}

// The PSP's time format: 0 24-hour clock, 1 12-hour clock.
s32 timeFormat() { return localeInt(LocaleItem::kTimeFormat, 0) == 1 ? 0 : 1; }

// Minutes east of UTC, daylight saving left out.
s32 timeZoneMinutes() { return -timeZone().biasMinutes; }

// The minutes above stay the same all year, so this flag is what tells summer from winter: a zone
// one hour east of UTC has a bias of -60 and reads as 60 in both.
s32 daylightSaving() { return timeZone().daylight ? 1 : 0; }

// The integer settings by id: a host reading or a fixed value.
struct IntParam {
    u32 id;
    s32 (*read)(); // null: the fixed value
    s32 fixed;
};
// Ids 2 and 3 can also be set by the game, but they still read as 0 afterwards. Id 1 is the
// nickname, a string, so it has no row and an integer read of it is an unknown parameter.
constexpr IntParam kIntParams[] = {
    {2, nullptr, 0},    {3, nullptr, 0},         {4, dateFormat, 0},
    {5, timeFormat, 0}, {6, timeZoneMinutes, 0}, {7, daylightSaving, 0},
    {8, nullptr, 1},    {9, nullptr, 1},         {10, nullptr, 0},
};

const IntParam* findIntParam(u32 id) {
    for (const IntParam& p : kIntParams) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// The length of the longest prefix of well-formed UTF-8 text within limit bytes that ends on a
// character boundary.
size_t utf8CutAt(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[cut] is the first byte dropped. If it is a continuation byte, its character began
    // earlier, so the cut moves back to the lead byte. With 126 ASCII bytes, one three-byte
    // character and limit 127, byte 127 is a continuation and the result is 126. The early return
    // above keeps the index inside the text.
    size_t cut = limit;
    while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// Conversion letters of a strftime format in order: composite conversions spelled out, flags,
// widths and the E and O modifiers skipped.
std::string conversionLetters(std::string_view format) {
    // "%-d" thus counts as d and "%Ey" as y.
    constexpr std::string_view kSkipped = "_-0^#EO123456789";
    std::string letters;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && kSkipped.find(format[i]) != std::string_view::npos) ++i;
        if (i >= format.size()) break;
        switch (format[i]) {
        case 'D':
            letters += "mdy";
            break;
        case 'F':
            letters += "Ymd";
            break;
        case 'R':
            letters += "HM";
            break;
        case 'T':
            letters += "HMS";
            break;
        case 'r':
            letters += "IMSp";
            break;
        // "%%" arrives here as a percent sign, which no search looks for. Taking both characters
        // together keeps "%%d" from being read as a day.
        default:
            letters += format[i];
        }
    }
    return letters;
}

void sceUtilityGetSystemParamInt(PspContext* c) {
    utilitySelfTest(c);
    const u32 id = hleArg(c, 0);
    const u32 address = hleArg(c, 1);
    const IntParam* param = findIntParam(id);
    if (!param) {
        hleReturn(c, kErrorUnknownParam);
        return;
    }
    const s32 value = param->read ? param->read() : param->fixed;
    // An address outside guest memory only drops the write; the call still returns 0.
    if (isValidGuestRange(address, 4)) writeGuestWord(address, static_cast<u32>(value));
    logMessage(kLogDebug, "UTIL", "sceUtilityGetSystemParamInt(%u) = %d", id, value);
    hleReturn(c, 0);
}

// Judges the id and the value and stores neither, so a later read answers from kIntParams as
// before.
void sceUtilitySetSystemParamInt(PspContext* c) {
    const u32 id = hleArg(c, 0);
    const u32 value = hleArg(c, 1);
    switch (id) {
    case kAdhocChannelParam: // automatic, or channel 1, 6 or 11
        hleReturn(c, value == 0 || value == 1 || value == 6 || value == 11 ? 0 : kErrorBadValue);
        break;
    case kPowerSaveParam:
        hleReturn(c, 0);
        break;
    default:
        hleReturn(c, kErrorUnknownParam);
    }
}

void sceUtilityGetSystemParamString(PspContext* c) {
    const u32 id = hleArg(c, 0);
    const u32 buffer = hleArg(c, 1);
    const s32 size = hleSignedArg(c, 2);
    if (id != kNicknameParam) {
        hleReturn(c, kErrorUnknownParam);
        return;
    }
    const std::string name = nicknameFor(userName());
    // The comparison is signed, so a negative size fails too. "PLAYER" has 6 bytes and needs a
    // size of at least 7 for its NUL; size 6 gets the error and the buffer stays untouched.
    if (size <= static_cast<s32>(name.size())) {
        hleReturn(c, kErrorNicknameBuffer);
        return;
    }
    if (isValidGuestRange(buffer, static_cast<u32>(name.size() + 1))) {
        writeGuestString(buffer, name, static_cast<size_t>(size));
    } else {
        logMessage(kLogWarning, "UTIL",
                   "sceUtilityGetSystemParamString: buffer %08x is not guest "
                   "memory; nothing written",
                   buffer);
    }
    hleReturn(c, 0);
}

const HleFunction kSystemParamRows[] = {
    {0xa5da2406, "sceUtilityGetSystemParamInt", sceUtilityGetSystemParamInt},
    {0x45c18506, "sceUtilitySetSystemParamInt", sceUtilitySetSystemParamInt},
    {0x34b78343, "sceUtilityGetSystemParamString", sceUtilityGetSystemParamString},
};
// Other tables register under the same module name; this one holds just the settings.
HleModule systemParamModule{"sceUtility", kSystemParamRows, std::size(kSystemParamRows), nullptr};
HleRegistration systemParamRegistration{systemParamModule};

} // namespace

// Only the order of the letters counts. "%m/%d/%Y" becomes "mdY", month before day before year,
// and gives 0; "%d.%m.%y" gives 1 and "%F" gives 2. For the time, "%T" becomes "HMS" and gives 1,
// while "%r" becomes "IMSp" and gives 0.
std::optional<s32> localeIntFromFormat(LocaleItem item, std::string_view format) {
    const std::string letters = conversionLetters(format);
    if (item == LocaleItem::kTimeFormat) {
        const size_t hour = letters.find_first_of("HkIl");
        if (hour == std::string::npos) return std::nullopt;
        return letters[hour] == 'H' || letters[hour] == 'k' ? 1 : 0;
    }
    const size_t day = letters.find_first_of("de");
    const size_t month = letters.find_first_of("mbBh");
    const size_t year = letters.find_first_of("yYCGg");
    if (day == std::string::npos || month == std::string::npos || year == std::string::npos) {
        return std::nullopt;
    }
    if (month < day && day < year) return 0;
    if (day < month && month < year) return 1;
    if (year < month && month < day) return 2;
    // An order outside the three, such as year-day-month, has no number; localeInt then uses its
    // fallback.
    return std::nullopt;
}

std::string nicknameFor(const std::optional<std::string>& userName) {
    std::string name = "PLAYER";
    if (userName) {
        const std::u16string wide = utf8ToWide(*userName);
        // The limit counts UTF-16 units: 63 pass, 64 leave "PLAYER" in place. Since 63 units can
        // take up to 189 bytes of UTF-8, the byte limit below is still needed.
        if (!wide.empty() && wide.size() < kUserNameUnits) name = wideToUtf8(wide);
    }
    // Cut on a character boundary: the game shows the name as text.
    name.resize(utf8CutAt(name, kMaxNicknameBytes));
    return name;
}

void setHostSystemForTesting(std::optional<HostSystemAnswers> answers) {
    gTestAnswers = std::move(answers);
}

} // namespace kt2rt::utility

/*
 * Calls the sceUtility system parameter rows as the game does and checks v0, what lands in guest
 * memory, and what is left alone. The fixture installs made-up host answers before each of its
 * tests; a test that edits answers_ must call apply() before the handlers can see the change.
 * Results come back through a guest buffer at kOut that is filled with 0xA5 first, so a byte
 * nobody wrote can be told from a written one. The locale test at the end needs no fixture,
 * because it hands strftime formats straight to localeIntFromFormat.
 */
#include "runtime/utility/system_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/utility/savedata_helpers.h"
#include "utility_call.h"

namespace {

using namespace kt2rt::utility;
using kt2test::callUtility;

constexpr u32 kGetInt = 0xa5da2406;
constexpr u32 kSetInt = 0x45c18506;
constexpr u32 kGetString = 0x34b78343;
constexpr u32 kOut = 0x08820000;
// Made of the same 0xA5 bytes that SetUp and readNickname fill the buffer with, so an untouched
// buffer also reads as kSentinel.
constexpr u32 kSentinel = 0xA5A5A5A5;
constexpr u32 kErrorNicknameBuffer = 0x80110102;
constexpr u32 kErrorUnknownParam = 0x80110103;
constexpr u32 kErrorBadValue = 0x80110104;

class SystemParamTest : public testing::Test {
protected:
    void SetUp() override {
        kt2test::requireGuestMemory();
        std::memset(kt2rt::guestPointer(kOut), 0xA5, 256);
        answers_.zone = {-60, false};
        answers_.userName = "PLAYER";
        apply();
    }
    void TearDown() override {
        // The host answers and the log watch text are set through free functions and outlive the
        // fixture, so both are cleared here or they would leak into the next test.
        setHostSystemForTesting(std::nullopt);
        kt2rt::setLogWatchText("");
    }
    void apply() { setHostSystemForTesting(answers_); }
    // The integer setting id as the game reads it; the v0 must be 0.
    s32 readInt(u32 id) {
        // A call that returned 0 without storing anything would leave the sentinel, which no
        // caller expects, instead of the value of an earlier read.
        writeGuestWord(kOut, kSentinel);
        EXPECT_EQ(callUtility(kGetInt, id, kOut), 0u) << id;
        return static_cast<s32>(readGuestWord(kOut));
    }
    std::string readNickname(u32 size, u32* v0) {
        // Refilled on each call so that no earlier name remains; strnlen stops at 256 if the
        // handler wrote no NUL.
        std::memset(kt2rt::guestPointer(kOut), 0xA5, 256);
        *v0 = callUtility(kGetString, 1, kOut, size);
        return std::string(reinterpret_cast<const char*>(kt2rt::guestPointer(kOut)),
                           strnlen(reinterpret_cast<const char*>(kt2rt::guestPointer(kOut)), 256));
    }

    HostSystemAnswers answers_;
};

TEST_F(SystemParamTest, IntegerSettingsFollowTheHostWhereItHasThem) {
    answers_.dateOrder = 1;  // day-month-year
    answers_.timeFormat = 1; // 24-hour clock
    answers_.zone = {-60, true};
    apply();
    // Indexed by id - 2. Date order 1 reads back as 2 in id 4, time format 1 as 0 in id 5, the
    // bias of -60 as +60 in id 6, and the zone's flag as 1 in id 7.
    const s32 expected[] = {0, 0, 2, 0, 60, 1, 1, 1, 0}; // ids 2 to 10
    for (u32 id = 2; id <= 10; ++id) EXPECT_EQ(readInt(id), expected[id - 2]) << id;

    answers_.zone = {330, false}; // west of UTC: the bias is positive
    apply();
    EXPECT_EQ(readInt(6), -330);
    EXPECT_EQ(readInt(7), 0);
}

TEST_F(SystemParamTest, LocaleValuesMapToThePspFormats) {
    struct Case {
        std::optional<s32> hostValue;
        s32 dateFormat; // id 4 when the host's date order is hostValue
        s32 timeFormat; // id 5 when the host's time format is hostValue
    };
    // One host value drives both settings. Dates map 0 to 1 and 1 to 2, with 2 and the
    // out-of-range 7 giving 0; for the time only 1 gives 0, and the other rows give 1.
    const Case cases[] = {
        {0, 1, 1}, {1, 2, 0}, {2, 0, 1}, {7, 0, 1}, {std::nullopt, 1, 1}, // failed query: default 0
    };
    for (const Case& c : cases) {
        answers_.dateOrder = c.hostValue;
        answers_.timeFormat = c.hostValue;
        apply();
        EXPECT_EQ(readInt(4), c.dateFormat) << c.hostValue.value_or(-1);
        EXPECT_EQ(readInt(5), c.timeFormat) << c.hostValue.value_or(-1);
    }
}

TEST_F(SystemParamTest, UnknownIdsAndBadAddressesWriteNothing) {
    for (const u32 id : {0u, 1u, 11u, 0xFFFFFFFFu}) {
        writeGuestWord(kOut, kSentinel);
        EXPECT_EQ(callUtility(kGetInt, id, kOut), kErrorUnknownParam) << id;
        EXPECT_EQ(readGuestWord(kOut), kSentinel) << id;
    }
    // Outside guest memory, or a word whose last byte leaves RAM: success, nothing stored.
    EXPECT_EQ(callUtility(kGetInt, 8, 0), 0u);
    EXPECT_EQ(callUtility(kGetInt, 8, 0x01000000), 0u);
    // The last whole word of RAM. A store at 0x09FFFFFE would need bytes up to 0x0A000001, so the
    // two that still fit must not be written either.
    writeGuestWord(0x09FFFFFC, kSentinel);
    EXPECT_EQ(callUtility(kGetInt, 8, 0x09FFFFFE), 0u);
    EXPECT_EQ(readGuestWord(0x09FFFFFC), kSentinel);
    // Unaligned but inside RAM is stored.
    EXPECT_EQ(callUtility(kGetInt, 8, kOut + 1), 0u);
    EXPECT_EQ(readGuestWord(kOut + 1), 1u);
}

TEST_F(SystemParamTest, WrittenSettingsAreCheckedAndDropped) {
    struct Case {
        u32 id, value, v0;
    };
    // Id 2 takes 0, 1, 6 and 11 but refuses 3 and 0xFFFFFFFF. Ids 4 and 8 can be read, yet writing
    // them counts as an unknown parameter.
    const Case cases[] = {
        {2, 0, 0},
        {2, 1, 0},
        {2, 6, 0},
        {2, 11, 0},
        {2, 3, kErrorBadValue},
        {2, 0xFFFFFFFF, kErrorBadValue},
        {3, 0, 0},
        {3, 12345, 0},
        {1, 0, kErrorUnknownParam},
        {4, 1, kErrorUnknownParam},
        {8, 1, kErrorUnknownParam},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(callUtility(kSetInt, c.id, c.value), c.v0) << c.id << " " << c.value;
    }
    // 11 and 12345 were the last values accepted, so a setting that had been kept would show here
    // instead of 0.
    EXPECT_EQ(readInt(2), 0);
    EXPECT_EQ(readInt(3), 0);
}

TEST_F(SystemParamTest, NicknameNeedsRoomForItsNul) {
    // 0 and negative sizes included; none of these touches the buffer.
    for (const u32 size : {6u, 0u, 0x80000000u, 0xFFFFFFFFu}) {
        // PLAYER takes six bytes and its NUL a seventh, so 6 is one short. The two sizes with the
        // top bit set must not pass as huge buffers.
        EXPECT_EQ(callUtility(kGetString, 1, kOut, size), kErrorNicknameBuffer) << size;
        EXPECT_EQ(readGuestWord(kOut), kSentinel) << size;
    }
    u32 v0 = 1;
    EXPECT_EQ(readNickname(7, &v0), "PLAYER");
    EXPECT_EQ(v0, 0u);
    EXPECT_EQ(kt2rt::guestPointer(kOut)[7], 0xA5); // the NUL, nothing behind it
    for (const u32 id : {0u, 2u}) {
        EXPECT_EQ(callUtility(kGetString, id, kOut, 64), kErrorUnknownParam) << id;
    }
}

TEST_F(SystemParamTest, NicknameIsTheHostUserName) {
    const std::string cjk63 = [] {
        std::string s;
        for (int i = 0; i < 63; ++i) s += "\xE5\x90\x8D"; // U+540D, three bytes each
        return s;
    }();
    struct Case {
        std::optional<std::string> user;
        std::string nickname;
    };
    // The host's limit counts UTF-16 units: an emoji is two, so with 61 letters it makes 63 and
    // fits, with 62 it makes 64 and falls back to PLAYER. The guest's limit counts bytes: 42 of
    // the three-byte characters fill 126, and a 43rd would end at 129, over 127.
    const Case cases[] = {
        {"alice", "alice"},
        {std::nullopt, "PLAYER"},
        {"", "PLAYER"},
        {std::string(63, 'n'), std::string(63, 'n')},
        {std::string(64, 'n'), "PLAYER"}, // no room for its NUL in the host's buffer
        {std::string(70, 'n'), "PLAYER"},
        {cjk63, cjk63.substr(0, 126)}, // 189 bytes, cut to whole characters within 127
        {"\xF0\x9F\x98\x80" + std::string(61, 'e'), "\xF0\x9F\x98\x80" + std::string(61, 'e')},
        {"\xF0\x9F\x98\x80" + std::string(62, 'e'), "PLAYER"}, // a surrogate pair counts twice
    };
    for (const Case& c : cases) {
        answers_.userName = c.user;
        apply();
        u32 v0 = 1;
        EXPECT_EQ(readNickname(256, &v0), c.nickname) << c.user.value_or("(none)");
        EXPECT_EQ(v0, 0u);
        // The direct call must agree with the name that travelled through guest memory; the 256
        // bytes offered above are more than the longest name needs.
        EXPECT_EQ(nicknameFor(c.user), c.nickname);
    }
}

TEST_F(SystemParamTest, NicknameBufferOutsideGuestMemoryGetsNothing) {
    kt2rt::setLogWatchText("sceUtilityGetSystemParamString: buffer");
    // The refused calls still return 0, so the log is what shows the refusal. Only the difference
    // counts, whatever the counter held before.
    const u32 before = kt2rt::logWatchHits();
    EXPECT_EQ(callUtility(kGetString, 1, 0x01000000, 64), 0u);
    EXPECT_EQ(callUtility(kGetString, 1, 0x09FFFFFC, 64),
              0u); // NUL would land past RAM
    EXPECT_EQ(kt2rt::logWatchHits() - before, 2u);
    // Seven bytes from here put the NUL on 0x09FFFFFF, the last byte of RAM. The size of 64
    // reaches far past it, so the length of the name decides and not the size passed in.
    EXPECT_EQ(callUtility(kGetString, 1, 0x09FFFFF9, 64), 0u); // fits exactly
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kt2rt::guestPointer(0x09FFFFF9))),
              "PLAYER");
}

TEST(LocaleFormat, StrftimeFormatsGiveTheHostOrder) {
    struct Case {
        const char* format;
        std::optional<s32> dateOrder;
        std::optional<s32> timeFormat;
    };
    // Date orders are 0 for month first, 1 for day first and 2 for year first; times are 1 for 24
    // hours and 0 for 12. In the row with %%d the pair of percent signs is used up together, so
    // the d behind it is plain text and the month still comes first. A lone % ends the string
    // where a letter should follow.
    const Case cases[] = {
        {"%m/%d/%y", 0, std::nullopt},
        {"%d.%m.%Y", 1, std::nullopt},
        {"%Y-%m-%d", 2, std::nullopt},
        {"%D", 0, std::nullopt},
        {"%F", 2, std::nullopt},
        {"%e %B %Y", 1, std::nullopt},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", 2, std::nullopt}, // ja_JP
        {"%Ey%Om%Od", 2, std::nullopt},                                  // modifiers
        {"%-d/%-m/%Y", 1, std::nullopt},                                 // glibc flags
        {"%%d %m/%d/%y", 0, std::nullopt},                               // a literal percent sign
        {"%d/%Y/%m", std::nullopt, std::nullopt}, // no order the host numbering has
        {"%d/%m", std::nullopt, std::nullopt},
        {"%H:%M:%S", std::nullopt, 1},
        {"%T", std::nullopt, 1},
        {"%k:%M", std::nullopt, 1},
        {"%I:%M:%S %p", std::nullopt, 0},
        {"%r", std::nullopt, 0},
        {"%p %l:%M", std::nullopt, 0},
        {"", std::nullopt, std::nullopt},
        {"%", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each format is asked for both items, so a date format must also give no time answer, and
        // a time format no date order.
        EXPECT_EQ(localeIntFromFormat(LocaleItem::kDateOrder, c.format), c.dateOrder) << c.format;
        EXPECT_EQ(localeIntFromFormat(LocaleItem::kTimeFormat, c.format), c.timeFormat) << c.format;
    }
}

} // namespace

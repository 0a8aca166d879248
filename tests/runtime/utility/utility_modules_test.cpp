/*
 * Drives the sceUtility module loading and screenshot rows through their registered handlers and
 * checks result codes, log lines, status changes and the one word written to the guest's record.
 * Loaded modules and the screenshot status persist between calls, which is why the fixture resets
 * them before and after each test. Time is a fixed clock that starts at kT0 and moves only when a
 * test sets it.
 */
#include "runtime/utility/utility_modules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/utility/dialog_status.h"

namespace {

using namespace kt2rt::utility;

constexpr u32 kLoadModule = 0x2a2b3de0;
constexpr u32 kUnloadModule = 0xe49bfe92;
constexpr u32 kShotInitStart = 0x0251b134;
constexpr u32 kShotGetStatus = 0xd81957b7;
constexpr u32 kShotUpdate = 0xab083ea9;
constexpr u32 kShotShutdownStart = 0xf9e0008c;
constexpr u32 kBadStatus = 0x80110001;
constexpr u64 kT0 = 7000000;
constexpr u32 kParam = 0x08900000;

// Runs the handler on a zeroed context, with a0 in register 4 and v0 read from register 2. A
// missing row is reported as a failure and then returns 0.
u32 call(u32 nid, u32 a0 = 0) {
    const kt2rt::HleFunction* f = kt2rt::findHleFunction("sceUtility", nid);
    EXPECT_NE(f, nullptr) << std::hex << nid;
    if (!f) return 0;
    PspContext c{};
    c.r[4] = a0;
    f->handler(&c);
    return c.r[2];
}

u32 guestWord(u32 address) {
    u32 v;
    std::memcpy(&v, kt2rt::guestPointer(address), 4);
    return v;
}

class UtilityModulesTest : public testing::Test {
protected:
    void SetUp() override {
        kt2test::requireGuestMemory();
        resetUtilityModulesForTesting();
        setDialogClockForTesting(kT0);
    }
    void TearDown() override {
        setDialogClockForTesting(std::nullopt);
        resetUtilityModulesForTesting();
        kt2rt::setLogWatchText("");
    }
};

// The steps share one module state and run in order, so each result depends on those above it:
// 0x302 is refused until 0x300 is loaded, and stays loaded after 0x300 goes. Moving a row can
// change later results.
TEST_F(UtilityModulesTest, LoadAndUnloadFollowTheTableAndItsDependencies) {
    struct Step {
        u32 nid, id, result;
    };
    // clang-format off
    const Step steps[] = {
        {kLoadModule, 0x302, 0x8002013a},   // needs av_avcodec
        {kLoadModule, 0x300, 0},
        {kLoadModule, 0x302, 0},
        {kLoadModule, 0x300, 0x80111102},   // already loaded
        {kUnloadModule, 0x300, 0},          // av_atrac3plus stays loaded
        {kLoadModule, 0x302, 0x80111102},
        {kUnloadModule, 0x300, 0x80111103},
        {kUnloadModule, 0x999, 0x80111101},
        {kLoadModule, 0x999, 0x80111101},
        {kLoadModule, 0x105, 0x8002013a},   // net_http needs net_inet
        {kLoadModule, 0x102, 0},
        {kLoadModule, 0x105, 0},
        {kLoadModule, 0x500, 0},
        {kLoadModule, 0x601, 0},
        {kUnloadModule, 0x601, 0},
        {kLoadModule, 0x601, 0},            // loadable again once unloaded
    };
    // clang-format on
    for (const Step& s : steps)
        EXPECT_EQ(call(s.nid, s.id), s.result)
            << (s.nid == kLoadModule ? "load 0x" : "unload 0x") << std::hex << s.id;
}

TEST_F(UtilityModulesTest, LoadAndUnloadAreLoggedWithTheModuleName) {
    kt2rt::setLogLevel(kt2rt::kLogDebug);
    struct Case {
        u32 nid, id;
        const char* line;
    };
    const Case cases[] = {
        {kLoadModule, 0x300, "sceUtilityLoadModule(0x300 av_avcodec) -> 00000000"},
        {kLoadModule, 0x123, "sceUtilityLoadModule(0x123 ?) -> 80111101"},
        {kUnloadModule, 0x301, "sceUtilityUnloadModule(0x301) -> 80111103"},
    };
    // Each call must log its line exactly once, with the result code in it. An id without a table
    // entry prints a question mark for its name.
    for (const Case& c : cases) {
        kt2rt::setLogWatchText(c.line);
        const u32 before = kt2rt::logWatchHits();
        call(c.nid, c.id);
        EXPECT_EQ(kt2rt::logWatchHits(), before + 1) << c.line;
    }
    // TearDown clears only the watch text, so the level is put back here.
    kt2rt::setLogLevel(kt2rt::kLogInfo);
}

TEST_F(UtilityModulesTest, ScreenshotRunsUntilTheGameShutsItDown) {
    std::memset(kt2rt::guestPointer(kParam), 0xEE, 64);
    EXPECT_EQ(call(kShotUpdate), kBadStatus);
    EXPECT_EQ(call(kShotShutdownStart, kParam), kBadStatus);
    EXPECT_EQ(call(kShotInitStart, kParam), 0u);
    EXPECT_EQ(call(kShotInitStart, kParam), kBadStatus);
    EXPECT_EQ(call(kShotGetStatus), 1u);
    EXPECT_EQ(call(kShotUpdate), kBadStatus);
    // One tick before the change: the status turns from 1 to 2 at 50000 and not earlier.
    setDialogClockForTesting(kT0 + 49999);
    EXPECT_EQ(call(kShotGetStatus), 1u);
    setDialogClockForTesting(kT0 + 50000);
    EXPECT_EQ(call(kShotGetStatus), 2u);
    // Updating is accepted repeatedly and does not end the screenshot by itself.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(kShotUpdate), 0u);
    EXPECT_EQ(call(kShotGetStatus), 2u);
    EXPECT_EQ(guestWord(kParam + 28), 0xEEEEEEEEu);

    // Shutdown takes another 50000 from this moment, so status 4 lasts until 110000 and then
    // becomes 0.
    setDialogClockForTesting(kT0 + 60000);
    // No record is passed this time; the result goes to the address given at the start, which the
    // handler has to remember.
    EXPECT_EQ(call(kShotShutdownStart), 0u);
    EXPECT_EQ(guestWord(kParam + 28), 0u);
    // The words on either side of offset 28 keep their fill, so exactly one word was written.
    EXPECT_EQ(guestWord(kParam + 24), 0xEEEEEEEEu);
    EXPECT_EQ(guestWord(kParam + 32), 0xEEEEEEEEu);
    EXPECT_EQ(call(kShotGetStatus), 4u);
    EXPECT_EQ(call(kShotShutdownStart), kBadStatus);
    EXPECT_EQ(call(kShotUpdate), kBadStatus);
    EXPECT_EQ(call(kShotInitStart, kParam), kBadStatus);
    setDialogClockForTesting(kT0 + 110000);
    EXPECT_EQ(call(kShotGetStatus), 0u);
    // And it can run again.
    EXPECT_EQ(call(kShotInitStart, 0), 0u);
}

// A parameter record at 0 or outside guest memory gets no result word, and nothing breaks.
TEST_F(UtilityModulesTest, ScreenshotShutdownSkipsAnInvalidRecord) {
    // For 0xFFFFFFF0 the result word at offset 28 would wrap round 32 bits to 0x0000000C.
    for (u32 param : {0u, 0x00000010u, 0xFFFFFFF0u}) {
        resetUtilityModulesForTesting();
        setDialogClockForTesting(kT0);
        ASSERT_EQ(call(kShotInitStart, param), 0u);
        setDialogClockForTesting(kT0 + 50000);
        // No status was read since the clock moved, so shutdown itself has to notice that the
        // startup time is over.
        EXPECT_EQ(call(kShotShutdownStart), 0u) << std::hex << param;
        EXPECT_EQ(call(kShotGetStatus), 4u);
    }
}

} // namespace

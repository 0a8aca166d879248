/*
 * Runs the keyboard's built-in self test against fake sleeps and a captured log, once where it
 * passes and once where another dialog keeps the keyboard from starting.
 */
#include "runtime/utility/osk_self_test.h"

#include <gtest/gtest.h>

#include "runtime/utility/osk_dialog.h"
#include "self_test_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;

constexpr u32 kScratch = 0x09800000;

using OskSelfTest = SelfTestFixture;

TEST_F(OskSelfTest, TheKeyboardAnswerIsCutToTheFieldLimit) {
    PspContext c{};
    // Base and next start out equal, so their difference afterwards is the memory the self test
    // took.
    Mem mem{kScratch, 0, kScratch};
    const std::string log = captured([&] { oskTests(&c, mem); });
    EXPECT_EQ(failedLabels(log), std::vector<std::string>{}) << log;
    EXPECT_EQ(passed(), 10u);
    EXPECT_EQ(mem.next - mem.base, 320u);
    // RUNNING 300 ms after InitStart, NONE 40 ms after ShutdownStart.
    EXPECT_EQ(sleptMs_, 300u + 40u);
    EXPECT_EQ(dialogStatus(oskDialogStatus()), kDialogNone);
    EXPECT_EQ(dialogState().kind, kDialogKindNone);
    // The output is the last of five 64-byte areas, which add up to the 320 bytes above.
    const u32 output = kScratch + 64 + 64 + 64 + 64;
    // The log shows the 12 characters typed; guest memory holds the first 10.
    EXPECT_EQ(readGuestUtf16(output, 64), u"Tomas Vrel");
    EXPECT_NE(log.find("OSK confirmed: \"Tomas Vrelle\""), std::string::npos) << log;
}

TEST_F(OskSelfTest, AKeyboardThatNeverOpensFailsItsChecksAndStops) {
    // The save-data dialog holds the screen: the keyboard cannot start.
    activeDialog() = kSavedataDialog;
    setDialogStatus(savedataDialogStatus(), kDialogRunning, 0);
    PspContext c{};
    Mem mem{kScratch, 0, kScratch};
    const std::string log = captured([&] { oskTests(&c, mem); });
    const auto labels = failedLabels(log);
    // Has to stop the test when empty, as front() needs an element.
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "OskInitStart");
    // An upper bound of 1500 ms: the waits must give up.
    EXPECT_LE(sleptMs_, 100u * 10 + 100u * 5);
}

} // namespace

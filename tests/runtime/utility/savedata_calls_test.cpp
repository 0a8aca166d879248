/*
 * Plays the game's side of the save-data dialog: a test fills the request block in guest RAM,
 * makes the library calls and reads the answers from v0 and from the block. Time is virtual, in
 * microseconds, and moves only through at(). A request starts in INIT, is RUNNING 200000 later, is
 * completed by Update, which leaves it FINISHED, and must pass through SHUTDOWN to NONE before
 * another can start.
 */
#include "runtime/utility/savedata_calls.h"

#include <gtest/gtest.h>

#include "runtime/utility/dialog_status.h"
#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

// A status set with a delay waits behind the current one. The read at or after the deadline makes
// it current and clears the deadline to 0, so at 199999, one microsecond early, INIT still stands.
TEST_F(DialogTest, StatusBecomesCurrentAtTheFirstReadFromItsDeadline) {
    DialogStatus s;
    setDialogStatus(s, kDialogInit, 0);
    setDialogStatus(s, kDialogRunning, 200000);
    struct Step {
        u64 now;
        s32 status;
        u64 deadline;
    };
    const Step steps[] = {
        {kT0, kDialogInit, kT0 + 200000},
        {kT0 + 199999, kDialogInit, kT0 + 200000},
        {kT0 + 200000, kDialogRunning, 0},
        {kT0 + 900000, kDialogRunning, 0},
    };
    for (const Step& step : steps) {
        at(step.now);
        EXPECT_EQ(dialogStatus(s), step.status) << step.now - kT0;
        EXPECT_EQ(s.deadline, step.deadline) << step.now - kT0;
    }
    setDialogStatus(s, kDialogFinished, 0);
    EXPECT_EQ(s.status, kDialogFinished);
    EXPECT_EQ(s.deadline, 0u);
}

TEST_F(DialogTest, BusyFollowsTheActiveDialogOnly) {
    EXPECT_FALSE(utilityDialogBusy());
    EXPECT_EQ(call(kGetStatus), kUtilityErrorNotActive); // before any dialog
    EXPECT_EQ(call(kUpdate), kUtilityErrorNotActive);
    EXPECT_EQ(call(kShutdownStart), kUtilityErrorNotActive);

    // The keyboard is open: the save-data dialog can neither start nor be driven.
    activeDialog() = kOskDialog;
    setDialogStatus(oskDialogStatus(), kDialogRunning, 0);
    names("KT2TEST00", "0000", "DATA.BIN");
    EXPECT_TRUE(utilityDialogBusy());
    EXPECT_EQ(call(kInitStart, kBlock), kUtilityErrorBadStatus);
    EXPECT_EQ(call(kGetStatus), kUtilityErrorNotActive);
    EXPECT_EQ(call(kUpdate), kUtilityErrorNotActive);
    // The refused start must not have taken over the active dialog.
    EXPECT_EQ(activeDialog(), kOskDialog);

    // Still busy while the closed keyboard is SHUTDOWN; free once it reads NONE.
    setDialogStatus(oskDialogStatus(), kDialogShutdown, 0);
    // SHUTDOWN holds at once and NONE is due 40000 later, so a start at kT0 is still refused.
    setDialogStatus(oskDialogStatus(), kDialogNone, 40000);
    EXPECT_EQ(call(kInitStart, kBlock), kUtilityErrorBadStatus);
    at(kT0 + 40000);
    // No status is read in between: the start itself has to notice that NONE is due.
    EXPECT_EQ(call(kInitStart, kBlock), 0u);
    EXPECT_EQ(activeDialog(), kSavedataDialog);
    EXPECT_TRUE(utilityDialogBusy());
}

TEST_F(DialogTest, SaveThenLoadThroughTheLibraryRoundTrips) {
    const Bytes payload = pattern(64, 3);
    names("KT2TEST00", "0000", "DATA.BIN");
    data(kGuestData, payload, 64, 64);
    field(sd::kMode, 1); // AUTOSAVE
    // A marker, so that kSavedataOk found here later must have been written by the runtime.
    field(sd::kResult, 0xDEADBEEF);
    watchLog("sceUtilitySavedataInitStart: AUTOSAVE game=KT2TEST00 save=0000 file=DATA.BIN "
             "size=1536");
    ASSERT_EQ(call(kInitStart, kBlock), 0u);
    EXPECT_EQ(logHits(), 1u);

    // Each row: the time, then what GetStatus, Update and GetStatus again answer.
    struct Step {
        u64 dt;
        u32 before, update, after;
    };
    // Update is refused before and after RUNNING. The 200000 row passes through two states: the
    // first GetStatus makes RUNNING current, Update completes the request, and the second
    // GetStatus sees FINISHED.
    const Step saveSteps[] = {
        {0, kDialogInit, kUtilityErrorBadStatus, kDialogInit},
        {199999, kDialogInit, kUtilityErrorBadStatus, kDialogInit},
        {200000, kDialogRunning, 0, kDialogFinished},
        {300000, kDialogFinished, kUtilityErrorBadStatus, kDialogFinished},
    };
    for (const Step& s : saveSteps) {
        at(kT0 + s.dt);
        EXPECT_EQ(call(kGetStatus), s.before) << s.dt;
        EXPECT_EQ(call(kUpdate), s.update) << s.dt;
        EXPECT_EQ(call(kGetStatus), s.after) << s.dt;
    }
    EXPECT_EQ(guestWord(kBlock + sd::kResult), kSavedataOk); // written back to the game
    // The folder name is the game name followed directly by the save name.
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), payload);

    // A finished request blocks a new one until it has been shut down and 2 ms have passed.
    EXPECT_EQ(call(kInitStart, kBlock), kUtilityErrorBadStatus);
    at(kT0 + 400000);
    EXPECT_EQ(call(kShutdownStart), 0u);
    EXPECT_EQ(call(kShutdownStart), kUtilityErrorBadStatus);
    EXPECT_EQ(call(kGetStatus), static_cast<u32>(kDialogShutdown));
    EXPECT_EQ(call(kInitStart, kBlock), kUtilityErrorBadStatus);
    at(kT0 + 402000);
    EXPECT_EQ(call(kGetStatus), static_cast<u32>(kDialogNone));

    // The load uses another accepted block size. block() zeroes the request, so the names have to
    // be set again.
    block(1500);
    names("KT2TEST00", "0000", "DATA.BIN");
    // Cleared so that the payload compared at the end must come from the load, as must the data
    // size, which starts at 0.
    std::memset(guest(kGuestData), 0, 64);
    data(kGuestData, {}, 64, 0);
    field(sd::kMode, 0); // AUTOLOAD
    field(sd::kResult, 0xDEADBEEF);
    ASSERT_EQ(call(kInitStart, kBlock), 0u);
    EXPECT_EQ(call(kShutdownStart), kUtilityErrorBadStatus); // not while INIT
    // The second request began at 402000, so this is the first moment it can be RUNNING. Without a
    // GetStatus before it, Update has to bring the status up to date itself.
    at(kT0 + 602000);
    EXPECT_EQ(call(kUpdate), 0u);
    EXPECT_EQ(call(kGetStatus), static_cast<u32>(kDialogFinished));
    EXPECT_EQ(guestWord(kBlock + sd::kResult), kSavedataOk);
    EXPECT_EQ(guestWord(kBlock + sd::kDataSize), 64u);
    EXPECT_EQ(Bytes(guest(kGuestData), guest(kGuestData) + 64), payload);
}

TEST_F(DialogTest, BadRequestsAreRefusedAndLeaveTheStatusAlone) {
    struct Case {
        const char* what;
        void (*prepare)(DialogTest&);
        u32 address;
        u32 result;
        const char* log; // the bad-request line, or null for none
    };
    // The size word fits here, but a 1536-byte block would run 512 bytes past the end of RAM, so
    // the range check must cover the whole block. Being constexpr, the address needs no capture,
    // which a lambda converted to a function pointer cannot have.
    constexpr u32 kNearEnd = kRamEnd - 1024;
    const Case cases[] = {
        {"size 1520", [](DialogTest& t) { t.block(1520); }, kBlock, kUtilityErrorBadParam,
         "sceUtilitySavedataInitStart(08800000): bad request (80110004)"},
        {"size 0", [](DialogTest& t) { t.block(0); }, kBlock, kUtilityErrorBadParam,
         "bad request (80110004)"},
        {"no block", [](DialogTest&) {}, 0, kUtilityErrorBadAddress,
         "sceUtilitySavedataInitStart(00000000): bad request (80110002)"},
        {"header past RAM", [](DialogTest&) {}, kRamEnd - 40, kUtilityErrorBadAddress,
         "bad request (80110002)"},
        {"last byte past RAM", [](DialogTest&) { setGuestWord(kNearEnd, 1536); }, kNearEnd,
         kUtilityErrorBadAddress, "sceUtilitySavedataInitStart(09fffc00): bad request (80110002)"},
        {"misaligned", [](DialogTest&) { setGuestWord(kBlock + 2, 1536); }, kBlock + 2, 0x800200d2,
         nullptr},
        {"save name ..", [](DialogTest& t) { t.names("GAME", "..", "DATA.BIN"); }, kBlock,
         kUtilityErrorBadParam, nullptr},
        {"save name A/B", [](DialogTest& t) { t.names("GAME", "A/B", "DATA.BIN"); }, kBlock,
         kUtilityErrorBadParam, nullptr},
        {"file name C:X", [](DialogTest& t) { t.names("GAME", "0000", "C:X"); }, kBlock,
         kUtilityErrorBadParam, nullptr},
        {"game name with a backslash", [](DialogTest& t) { t.names("GA\\ME", "0000", "DATA.BIN"); },
         kBlock, kUtilityErrorBadParam, nullptr},
    };
    for (const Case& c : cases) {
        resetDialogsForTesting();
        // Wipes the names or misplaced size word of the case before; prepare must come after it.
        block(1536);
        c.prepare(*this);
        // Cases with no expected line watch for the general text and require that it does not
        // appear.
        watchLog(c.log ? c.log : "bad request");
        EXPECT_EQ(call(kInitStart, c.address), c.result) << c.what;
        EXPECT_EQ(logHits(), c.log ? 1u : 0u) << c.what;
        EXPECT_EQ(savedataDialogStatus().status, kDialogNone) << c.what;
        EXPECT_EQ(activeDialog(), kNoDialog) << c.what; // nothing was running
    }

    // The smallest block and the "<>" save name are accepted.
    resetDialogsForTesting();
    block(1480);
    names("KT2TEST00", "<>", "DATA.BIN");
    EXPECT_EQ(call(kInitStart, kBlock), 0u);
    EXPECT_EQ(call(kGetStatus), static_cast<u32>(kDialogInit));
}

} // namespace

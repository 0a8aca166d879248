/*
 * Drives the on-screen keyboard dialog through its guest calls and checks its status steps, the
 * text it writes back and the requests it refuses. The fixture lays a parameter block and one
 * field record in guest memory and fixes the clock. InitStart reads the request, and the first
 * Update once the dialog is RUNNING puts the keyboard into the shared dialogState(). The tests
 * then play the player by setting text and result there, and the next Update carries the answer
 * into guest memory. Dialog state is shared between tests, so it is reset before and after each
 * one.
 */
#include "runtime/utility/osk_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "launcher/text_encoding.h"
#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/savedata_helpers.h"
#include "utility_call.h"

namespace {

using namespace kt2rt::utility;
using kt2test::callUtility;

// callUtility picks the guest call by these numbers. The save-data one is here to show that
// another dialog's calls do not answer while the keyboard is active.
constexpr u32 kInitStart = 0xf6269b82;
constexpr u32 kGetStatus = 0xf3f76017;
constexpr u32 kUpdate = 0x4b85c861;
constexpr u32 kShutdownStart = 0x3dfaeba9;
constexpr u32 kSavedataGetStatus = 0x8874dbe0;

// The areas lie in ascending order with kOutput last: SetUp clears everything from kParam up to
// kOutput in one go and gives the output a different fill.
constexpr u32 kParam = 0x08830000;
constexpr u32 kField = 0x08830100;
constexpr u32 kDescription = 0x08830200;
constexpr u32 kInitial = 0x08834200; // room for a description of 5000 units
constexpr u32 kOutput = 0x08838200;
constexpr u32 kRamEnd = 0x0A000000;
// Dialog times are in microseconds, so kT0 + 300000 is 300 ms after a start at kT0.
constexpr u64 kT0 = 7000000;
// InitStart's answer when the block itself is good but its field record is null or runs past RAM;
// a bad block gets one of the kUtilityError codes instead.
constexpr u32 kBadField = 0xFFFFFFFF;

// UTF-16 text at address, with its 0 unit unless terminated is false.
void putUtf16(u32 address, const std::u16string& text, bool terminated = true) {
    u8* p = kt2rt::guestPointer(address);
    for (size_t i = 0; i < text.size(); ++i) {
        // The low byte goes first, the order readGuestUtf16 expects: 'x' (0x0078) is stored as 78
        // 00.
        p[2 * i] = static_cast<u8>(text[i]);
        p[2 * i + 1] = static_cast<u8>(text[i] >> 8);
    }
    // The 0 unit takes two bytes beyond the text, so text that ends exactly at the end of RAM has
    // to be put with terminated = false.
    if (terminated) p[2 * text.size()] = p[2 * text.size() + 1] = 0;
}

// units UTF-16 units at address.
std::u16string unitsAt(u32 address, size_t units) {
    const u8* p = kt2rt::guestPointer(address);
    std::u16string text;
    // Reads on past a 0 unit, so a caller can check the NUL and the untouched fill behind it in
    // one comparison.
    for (size_t i = 0; i < units; ++i)
        text.push_back(static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8));
    return text;
}

// Tests with a table of cases call TearDown and SetUp themselves between rows, so both have to
// stay repeatable within one test.
class OskTest : public testing::Test {
protected:
    void SetUp() override {
        kt2test::requireGuestMemory();
        kt2test::resetUtilityDialogs();
        // The clock has to stand at kT0 before any InitStart, because the expected status steps
        // are counted from there.
        at(kT0);
        std::memset(kt2rt::guestPointer(kParam), 0, kOutput - kParam);
        // A unit the dialog did not write reads back as 0xEEEE, which tells it apart from a
        // written NUL.
        std::memset(kt2rt::guestPointer(kOutput), 0xEE, 0x400);
        block(64);
        // 11 units of buffer hold 10 characters and the NUL; an outLimit of 0 sets no further
        // limit.
        field(u"Name", u"Ada", 11, 0);
    }
    void TearDown() override {
        setDialogClockForTesting(std::nullopt);
        kt2test::resetUtilityDialogs();
        kt2rt::setLogWatchText("");
    }
    void at(u64 now) { setDialogClockForTesting(now); }
    void block(u32 size, u32 fields = 1) {
        writeGuestWord(kParam + osk::kSize, size);
        // Not 0, so that the 0 stored when the player confirms is visible as a change.
        writeGuestWord(kParam + osk::kResult, 0x1234);
        writeGuestWord(kParam + osk::kFieldCount, fields);
        writeGuestWord(kParam + osk::kFieldAddress, kField);
    }
    // Rewrites the whole record, including the output address. A test that wants another buffer
    // must set kOutAddress after this call.
    void field(const std::u16string& description, const std::u16string& initial, u32 outLength,
               u32 outLimit) {
        putUtf16(kDescription, description);
        putUtf16(kInitial, initial);
        writeGuestWord(kField + osk::kInputType, 3);
        writeGuestWord(kField + osk::kLines, 1);
        writeGuestWord(kField + osk::kDescription, kDescription);
        writeGuestWord(kField + osk::kInitialText, kInitial);
        writeGuestWord(kField + osk::kOutLength, outLength);
        writeGuestWord(kField + osk::kOutAddress, kOutput);
        writeGuestWord(kField + osk::kFieldResult, 0x77);
        writeGuestWord(kField + osk::kOutLimit, outLimit);
    }
    // InitStart, then the first Update once RUNNING: the keyboard is on screen.
    void open() {
        ASSERT_EQ(callUtility(kInitStart, kParam), 0u);
        // Update answers kUtilityErrorBadStatus until 300000 µs have passed since InitStart, so
        // the clock moves first.
        at(kT0 + 300000);
        ASSERT_EQ(callUtility(kUpdate), 0u);
        ASSERT_EQ(dialogState().kind, kDialogKindKeyboard);
    }
    // The player's answer, then the Update that reads it.
    void answer(s32 result, const std::optional<std::string>& typed = std::nullopt) {
        // Without typed text the keyboard keeps what it showed, that is the initial text already
        // cut to the limit.
        if (typed) dialogState().oskText = *typed;
        dialogState().result = result;
        ASSERT_EQ(callUtility(kUpdate), 0u);
    }
    u32 state() const { return readGuestWord(kParam + osk::kState); }
};

TEST_F(OskTest, StatusStepsFromStartToShutdown) {
    kt2rt::setLogWatchText("OSK start: \"Name\" initial \"Ada\" max 10 chars, "
                           "inputtype 00000003, lines 1");
    // The counter is compared as a difference, so hits from before this point do not matter.
    const u32 hits = kt2rt::logWatchHits();
    EXPECT_EQ(callUtility(kGetStatus),
              kUtilityErrorNotActive); // before any dialog
    ASSERT_EQ(callUtility(kInitStart, kParam), 0u);
    EXPECT_EQ(kt2rt::logWatchHits() - hits, 1u);
    EXPECT_EQ(activeDialog(), kOskDialog);
    EXPECT_EQ(state(), osk::kStateInitialized);
    EXPECT_EQ(callUtility(kSavedataGetStatus), kUtilityErrorNotActive);

    // Each row: the time, then what GetStatus, Update and GetStatus again answer, and the state.
    struct Step {
        u64 dt;
        u32 before, update, after, state;
    };
    // The rows run in time order on one dialog and bracket the change: at 299999 Update is still
    // refused, at 300000 it succeeds. ShutdownStart is refused in every row, since the player has
    // not answered yet.
    const Step steps[] = {
        {0, kDialogInit, kUtilityErrorBadStatus, kDialogInit, osk::kStateInitialized},
        {299999, kDialogInit, kUtilityErrorBadStatus, kDialogInit, osk::kStateInitialized},
        {300000, kDialogRunning, 0, kDialogRunning, osk::kStateVisible}, // shows the keyboard
        {900000, kDialogRunning, 0, kDialogRunning, osk::kStateVisible}, // no answer yet
    };
    for (const Step& s : steps) {
        at(kT0 + s.dt);
        EXPECT_EQ(callUtility(kGetStatus), s.before) << s.dt;
        EXPECT_EQ(callUtility(kUpdate), s.update) << s.dt;
        EXPECT_EQ(callUtility(kGetStatus), s.after) << s.dt;
        EXPECT_EQ(state(), s.state) << s.dt;
        EXPECT_EQ(callUtility(kShutdownStart), kUtilityErrorBadStatus) << s.dt;
    }
    // A reference, not a copy: the checks after the answer see the same overlay emptied again.
    const DialogOverlayState& overlay = dialogState();
    EXPECT_EQ(overlay.kind, kDialogKindKeyboard);
    EXPECT_EQ(overlay.title, "Name");
    EXPECT_EQ(overlay.oskText, "Ada");
    EXPECT_EQ(overlay.oskMaxChars, 10u);
    EXPECT_EQ(overlay.oskInputType, 3u);
    EXPECT_EQ(overlay.oskLines, 1);

    answer(kDialogResultOk, "Kestrel");
    // Seven letters and the NUL make the eight units read here.
    EXPECT_EQ(unitsAt(kOutput, 8), std::u16string(u"Kestrel") + u'\0');
    EXPECT_EQ(readGuestWord(kField + osk::kFieldResult), osk::kFieldChanged);
    EXPECT_EQ(readGuestWord(kParam + osk::kResult), 0u);
    EXPECT_EQ(state(), osk::kStateConfirmed);
    EXPECT_EQ(overlay.kind, kDialogKindNone);
    EXPECT_EQ(overlay.result, kDialogResultNone);
    EXPECT_EQ(callUtility(kGetStatus), static_cast<u32>(kDialogFinished));
    EXPECT_EQ(callUtility(kUpdate), kUtilityErrorBadStatus);
    // A finished dialog still blocks a new one; the game has to go through ShutdownStart first.
    EXPECT_EQ(callUtility(kInitStart, kParam), kUtilityErrorBadStatus);

    at(kT0 + 1000000);
    EXPECT_EQ(callUtility(kShutdownStart), 0u);
    EXPECT_EQ(state(), osk::kStateNone);
    EXPECT_EQ(callUtility(kGetStatus), static_cast<u32>(kDialogShutdown));
    EXPECT_EQ(callUtility(kShutdownStart), kUtilityErrorBadStatus);
    EXPECT_EQ(callUtility(kInitStart, kParam), kUtilityErrorBadStatus);
    // The shutdown lasts 40000 µs from ShutdownStart at 1000000: still SHUTDOWN at 1039999, NONE
    // at 1040000.
    at(kT0 + 1039999);
    EXPECT_EQ(callUtility(kGetStatus), static_cast<u32>(kDialogShutdown));
    at(kT0 + 1040000);
    EXPECT_EQ(callUtility(kGetStatus), static_cast<u32>(kDialogNone));
    EXPECT_EQ(callUtility(kInitStart, kParam), 0u); // free for the next request
}

TEST_F(OskTest, AnswerNeverExceedsTheBufferOrTheLimit) {
    const std::u16string smile = u"\U0001F600"; // two units
    struct Case {
        const char* name;
        u32 outLength, outLimit;
        std::u16string initial;
        s32 result;                       // the player's answer
        std::optional<std::string> typed; // nullopt: the text as shown
        std::string shown;                // the keyboard's text when it opens
        u32 maxChars;
        std::u16string written; // the units before the NUL
    };
    // The expected maxChars is outLength - 1, or outLimit if that is not 0 and smaller: 11 and 0
    // give 10, 20 and 5 give 5, 4 and 9 give 3. It counts UTF-16 units, so with 3 the "a" and the
    // smile fill the field and "b" is dropped, while "ab" leaves one unit, too few for the smile.
    const Case cases[] = {
        {"confirm the shown text", 11, 0, u"ABCDEFGHIJKL", kDialogResultOk, std::nullopt,
         "ABCDEFGHIJ", 10, u"ABCDEFGHIJ"},
        {"cancel cuts the initial text to the limit", 20, 5, u"ABCDEFGH", kDialogResultBack,
         std::nullopt, "ABCDE", 5, u"ABCDE"},
        {"a limit above the buffer counts for nothing", 4, 9, u"", kDialogResultOk, "ABCDEF", "", 3,
         u"ABC"},
        {"typed text beyond the limit is cut", 20, 4, u"", kDialogResultOk, "ABCDEFG", "", 4,
         u"ABCD"},
        {"a pair counts twice", 4, 0, u"", kDialogResultOk,
         "a\xF0\x9F\x98\x80"
         "b",
         "", 3, u"a" + smile},
        {"a pair is never split", 4, 0, u"", kDialogResultOk, "ab\xF0\x9F\x98\x80", "", 3, u"ab"},
        {"nor in the initial text", 4, 0, u"ab" + smile, kDialogResultBack, std::nullopt, "ab", 3,
         u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an inactive dialog, the clock back at kT0 and fresh 0xEE fill, or the
        // previous row's text would pass for this one's.
        TearDown();
        SetUp();
        field(u"Name", c.initial, c.outLength, c.outLimit);
        open();
        EXPECT_EQ(dialogState().oskText, c.shown);
        EXPECT_EQ(dialogState().oskMaxChars, c.maxChars);
        answer(c.result, c.typed);
        // Two units more than the text: the NUL, then one that must still hold the fill. For "ABC"
        // in a buffer of 4 that is the first unit past the buffer.
        EXPECT_EQ(unitsAt(kOutput, c.written.size() + 2), c.written + u'\0' + u'\xEEEE');
        const bool confirmed = c.result == kDialogResultOk;
        // Cancelling writes text as well, so only the field result and the state tell the game
        // which answer it was.
        EXPECT_EQ(readGuestWord(kField + osk::kFieldResult),
                  confirmed ? osk::kFieldChanged : osk::kFieldCancelled);
        EXPECT_EQ(state(), confirmed ? osk::kStateConfirmed : osk::kStateCancelled);
    }
}

TEST_F(OskTest, NoBufferGetsNoText) {
    // Length 0: the keyboard takes no character and nothing is written.
    field(u"Name", u"Ada", 0, 0);
    open();
    EXPECT_EQ(dialogState().oskText, "");
    EXPECT_EQ(dialogState().oskMaxChars, 0u);
    answer(kDialogResultOk, "Zed");
    EXPECT_EQ(readGuestWord(kOutput), 0xEEEEEEEEu);
    EXPECT_EQ(readGuestWord(kField + osk::kFieldResult), osk::kFieldChanged);
    EXPECT_EQ(state(), osk::kStateConfirmed);

    // A buffer that runs past RAM, or from the scratchpad across the gap into RAM: nothing
    // written, the answer is reported all the same.
    const u32 nearEnd = kRamEnd - 16;
    const u32 scratchpadEnd = 0x00013FF0;
    // The scratchpad row ends 16 bytes past 0x08000000, so looking at its first and last address
    // alone would not reveal the gap.
    struct Buffer {
        u32 address, length;
    };
    for (const Buffer b :
         {Buffer{nearEnd, 9}, Buffer{nearEnd, 0x80000001u}, Buffer{nearEnd, 0xFFFFFFFFu},
          Buffer{scratchpadEnd, (0x08000010 - scratchpadEnd) / 2}}) {
        TearDown();
        SetUp();
        // SetUp fills only the area at kOutput, so the start of this buffer needs its own fill.
        std::memset(kt2rt::guestPointer(b.address), 0xEE, 16);
        field(u"Name", u"Ada", b.length, 0);
        writeGuestWord(kField + osk::kOutAddress, b.address);
        open();
        answer(kDialogResultBack);
        EXPECT_EQ(readGuestWord(b.address), 0xEEEEEEEEu)
            << std::hex << b.address << " " << b.length;
        EXPECT_EQ(readGuestWord(kField + osk::kFieldResult), osk::kFieldCancelled);
        EXPECT_EQ(state(), osk::kStateCancelled);
    }
}

TEST_F(OskTest, BadRequestsChangeNothing) {
    struct Case {
        const char* name;
        u32 address;
        u32 size;
        u32 fieldAddress;
        u32 v0;
    };
    // The header needs 48 bytes, and the size must be 64 or 68. At kRamEnd - 64 the header can be
    // read, but a block of 68 ends 4 bytes past RAM.
    const Case cases[] = {
        {"null block", 0, 64, kField, kUtilityErrorBadAddress},
        {"header runs past RAM", kRamEnd - 40, 64, kField, kUtilityErrorBadAddress},
        {"size 60", kParam, 60, kField, kUtilityErrorBadParam},
        {"size 72", kParam, 72, kField, kUtilityErrorBadParam},
        {"last byte past RAM", kRamEnd - 64, 68, kField, kUtilityErrorBadAddress},
        {"null field", kParam, 64, 0, kBadField},
        {"field runs past RAM", kParam, 68, kRamEnd - 48, kBadField},
    };
    // A copy taken before the refused calls, to show that none of them replaces the stored
    // request.
    const OskRequest before = oskRequest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only blocks whose first 48 bytes lie in RAM are filled in; the null block and the one at
        // kRamEnd - 40 go to InitStart as bare addresses.
        if (c.address != 0 && c.address + 48 <= kRamEnd) {
            writeGuestWord(c.address + osk::kSize, c.size);
            writeGuestWord(c.address + osk::kFieldAddress, c.fieldAddress);
            writeGuestWord(c.address + osk::kState, 0x55);
        }
        EXPECT_EQ(callUtility(kInitStart, c.address), c.v0);
        EXPECT_EQ(activeDialog(), kNoDialog);
        EXPECT_EQ(dialogStatus(oskDialogStatus()), kDialogNone);
        if (c.address != 0 && c.address + 48 <= kRamEnd) {
            EXPECT_EQ(readGuestWord(c.address + osk::kState), 0x55u);
        }
    }
    EXPECT_EQ(oskRequest().paramAddress, before.paramAddress);
    EXPECT_EQ(oskRequest().initialText, before.initialText);
}

TEST_F(OskTest, OneDialogAtATime) {
    // The save-data dialog runs: the keyboard neither starts nor answers.
    activeDialog() = kSavedataDialog;
    // The status is set directly, without a real save-data request; a RUNNING status is enough to
    // hold the screen.
    setDialogStatus(savedataDialogStatus(), kDialogRunning, 0);
    EXPECT_EQ(callUtility(kInitStart, kParam), kUtilityErrorBadStatus);
    for (const u32 nid : {kGetStatus, kUpdate, kShutdownStart}) {
        EXPECT_EQ(callUtility(nid), kUtilityErrorNotActive) << std::hex << nid;
    }
    EXPECT_EQ(state(), 0u);
    // Putting that status back to NONE is all it takes for the keyboard to start.
    setDialogStatus(savedataDialogStatus(), kDialogNone, 0);
    EXPECT_EQ(callUtility(kInitStart, kParam), 0u);
    EXPECT_EQ(callUtility(kInitStart, kParam),
              kUtilityErrorBadStatus); // nor twice
}

TEST_F(OskTest, OnlyTheFirstFieldIsEdited) {
    block(68, 2);
    kt2rt::setLogWatchText("OSK with 2 fields: only the first is edited");
    const u32 hits = kt2rt::logWatchHits();
    // Field records follow each other without a gap. The 0x99 in the second one's result must
    // survive the confirmed answer to the first.
    const u32 second = kField + osk::kFieldBytes;
    writeGuestWord(second + osk::kFieldResult, 0x99);
    open();
    EXPECT_EQ(kt2rt::logWatchHits() - hits, 1u);
    answer(kDialogResultOk, "Bo");
    EXPECT_EQ(unitsAt(kOutput, 3), std::u16string(u"Bo") + u'\0');
    EXPECT_EQ(readGuestWord(second + osk::kFieldResult), 0x99u);
}

TEST_F(OskTest, LinesAndInputTypeAreReadWhenTheKeyboardOpens) {
    struct Case {
        s32 lines;
        s32 shown;
    };
    // Line counts are read as signed and anything below 1 is shown as 1, so -3, stored as
    // 0xFFFFFFFD, gives 1 and not a huge number.
    const Case cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 5}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(callUtility(kInitStart, kParam), 0u);
        writeGuestWord(kField + osk::kLines,
                       static_cast<u32>(c.lines)); // changed after InitStart
        writeGuestWord(kField + osk::kInputType, 0x80);
        at(kT0 + 300000);
        ASSERT_EQ(callUtility(kUpdate), 0u);
        EXPECT_EQ(dialogState().oskLines, c.shown) << c.lines;
        EXPECT_EQ(dialogState().oskInputType, 0x80u);
    }
}

TEST_F(OskTest, GuestTextsStopAtTheEndOfGuestMemory) {
    putUtf16(kRamEnd - 6, u"xyz", false); // runs into the end of RAM
    struct Case {
        u32 address;
        size_t limit;
        std::u16string text;
    };
    // "xyz" lies as 78 00 79 00 7a 00. Read from one byte further on, the pairs are 00 79 and 00
    // 7a, giving 0x7900 and 0x7a00, and the single byte left over makes no unit.
    const Case cases[] = {
        {0, 100, u""},
        {0x01000000, 100, u""},
        {kRamEnd - 6, 100, u"xyz"},
        {kRamEnd - 5, 100, u"\u7900\u7a00"}, // odd start: the last unit would leave RAM
        {kRamEnd - 1, 100, u""},
        {kRamEnd - 6, 2, u"xy"},
        {kDescription, 100, u"Name"},
    };
    for (const Case& c : cases) {
        putUtf16(kDescription, u"Name");
        EXPECT_EQ(readGuestUtf16(c.address, c.limit), c.text) << std::hex << c.address;
    }

    // A description without an end is cut at 4096 units.
    putUtf16(kDescription, std::u16string(5000, u'd'), false);
    // InitStart alone already stores both texts in oskRequest(), so no Update is needed here.
    ASSERT_EQ(callUtility(kInitStart, kParam), 0u);
    EXPECT_EQ(oskRequest().description.size(), 4096u);
    EXPECT_EQ(oskRequest().initialText, u"Ada");
}

} // namespace

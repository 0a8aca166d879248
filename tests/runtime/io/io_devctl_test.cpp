/*
 * Sends device-control commands through the registered handler and checks three things for each:
 * the result, what was written to guest memory and, for unknown commands, the warning. Output
 * areas are filled with 0xEE first, so a word that still reads 0xEEEEEEEE was not written. Device
 * name and command are judged together, as a command known to one device is unknown to another.
 */
#include <gtest/gtest.h>

#include "io_calls_nids.h"
#include "io_fixture.h"

namespace {

using namespace kt2test;
using namespace kt2rt::io;

class IoDevctl : public IoTest {};

// Input, output and record lie 0x100 bytes apart in one buffer, far enough that filling one does
// not touch the next.
constexpr u32 kIn = kBuffer;
constexpr u32 kOut = kBuffer + 0x100;
constexpr u32 kRecord = kBuffer + 0x200;

TEST_F(IoDevctl, DriverAnswers) {
    struct Case {
        const char* device;
        u32 cmd;
        u32 outLen;
        s64 result;
        u32 word0; // 0xEEEEEEEE: untouched
        u32 word1;
    };
    // The word that four bytes of the 0xEE filler make; it stands in the table for "nothing was
    // written here".
    constexpr u32 kUntouched = 0xEEEEEEEE;
    const Case cases[] = {
        {"umd0:", 0x01E18030, 4, 1, kUntouched, kUntouched},
        {"disc0:", 0x01F100A3, 4, 0, kUntouched, kUntouched},
        {"umd:", 0x01F100A4, 4, 0, kUntouched, kUntouched},
        {"umd0:", 0x01F20001, 8, 0, 0xFFFFFFFF, 0x10},
        {"umd0:", 0x01F20001, 4, 0, kUntouched, kUntouched}, // too small for the answer
        {"umd0:", 0x01F20002, 4, 0, 0, kUntouched},
        {"disc0:", 0x01F20003, 4, 0, 0, kUntouched},
        {"umd0:", 0x01F300A5, 4, 0, kUntouched, kUntouched},
        {"umd0:", 0x01F300A7, 4, 0, kUntouched, kUntouched},
        {"umd0:", 0x01F300A8, 4, 0, kUntouched, kUntouched},
        {"umd0:", 0x01F300A9, 4, 0, kUntouched, kUntouched},
        {"ms0:", 0x02025801, 4, 0, 4, kUntouched},
        {"fatms0:", 0x02025806, 4, 0, 1, kUntouched},
        {"mscmhc0:", 0x02415821, 4, 0, kUntouched, kUntouched},
        {"ms0:", 0x02415822, 4, 0, kUntouched, kUntouched},
        {"MS0:", 0x02425823, 4, 0, 1, kUntouched},
        {"umd0:", 0x02025801, 4, 0, kUntouched, kUntouched}, // a memory-stick command
        {"flash0:", 0x01E18030, 4, 0, kUntouched, kUntouched},
    };
    for (const Case& c : cases) {
        // Refilled for every row, or an answer left by an earlier command would pass for one of
        // this row.
        fillGuest(kOut, 8, 0xEE);
        EXPECT_EQ(io(kIoDevctl, {guestText(c.device), c.cmd, 0, 0, kOut, c.outLen}), c.result)
            << c.device << " " << std::hex << c.cmd;
        EXPECT_EQ(readWord(kOut), c.word0) << c.device << " " << std::hex << c.cmd;
        EXPECT_EQ(readWord(kOut + 4), c.word1) << c.device << " " << std::hex << c.cmd;
        // Without an output address nothing is written and the answer is the same.
        EXPECT_EQ(io(kIoDevctl, {guestText(c.device), c.cmd, 0, 0, 0, c.outLen}), c.result);
    }
}

// This command takes a pointer to a pointer: the input word holds the address of the record, and
// the normal output arguments stay zero.
TEST_F(IoDevctl, FreeSpaceGoesWhereTheInputPointerPoints) {
    writeWord(kIn, kRecord);
    fillGuest(kRecord, 24, 0xEE);
    EXPECT_EQ(io(kIoDevctl, {guestText("ms0:"), 0x02425818, kIn, 4, 0, 0}), 0);
    // Five words are filled; the sixth, at offset 20, must keep its filler and so marks the end of
    // the record.
    const u32 expected[] = {0x10000, 0x8000, 0x8000, 512, 64, 0xEEEEEEEE};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(readWord(kRecord + 4 * i), expected[i]) << i;

    writeWord(kIn, 0); // a null pointer: nothing to fill
    EXPECT_EQ(io(kIoDevctl, {guestText("fatms0:"), 0x02425818, kIn, 4, 0, 0}), 0);
    EXPECT_EQ(io(kIoDevctl, {guestText("ms0:"), 0x02425818, 0, 4, 0, 0}), 0);
    // Pointers outside guest memory are refused, never followed.
    writeWord(kIn, 0x01000000);
    EXPECT_EQ(io(kIoDevctl, {guestText("ms0:"), 0x02425818, kIn, 4, 0, 0}),
              ioError(kErrBadAddress));
    EXPECT_EQ(io(kIoDevctl, {guestText("ms0:"), 0x02425818, 0x01000000, 4, 0, 0}),
              ioError(kErrBadAddress));
    EXPECT_EQ(io(kIoDevctl, {guestText("ms0:"), 0x02025801, 0, 0, 0x01000000, 4}),
              ioError(kErrBadAddress));
}

// An unknown command still returns 0, so the log is the one place where it shows. The second call
// uses a command that ms0: answers, to show that the device counts too.
TEST_F(IoDevctl, UnknownCommandsAreWarnings) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(io(kIoDevctl, {guestText("umd0:"), 0x12345678, 0, 0, kOut, 4}), 0);
    EXPECT_EQ(io(kIoDevctl, {guestText("flash0:"), 0x02025801, 0, 0, kOut, 4}), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" W IO       unhandled devctl umd0: cmd=12345678\n"), std::string::npos);
    EXPECT_NE(log.find(" W IO       unhandled devctl flash0: cmd=02025801\n"), std::string::npos);
}

} // namespace

/*
 * Drives the sceCtrl calls as a guest would: a test writes samples into the ring, calls a handler
 * found by its NID and reads the result back from guest memory at kBuffer. The fixture resets the
 * controller state and the ring first, because modes, latch and samples persist from call to call.
 */
#include "runtime/host/controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"

namespace {

using kt2rt::CtrlSample;

constexpr u32 kBuffer = 0x08800000;

// Arguments go in registers 4 and 5 and the result comes back in register 2, as in the MIPS
// calling convention.
u32 call(u32 nid, u32 a0 = 0, u32 a1 = 0) {
    const kt2rt::HleFunction* f = kt2rt::findHleFunction("sceCtrl", nid);
    EXPECT_NE(f, nullptr) << std::hex << nid;
    PspContext c{};
    c.r[4] = a0;
    c.r[5] = a1;
    f->handler(&c);
    return c.r[2];
}

// Mirrors the 16-byte guest record, 4 + 4 + 1 + 1 + 6. The copy in records() relies on that size.
struct Record {
    u32 timestamp, buttons;
    u8 x, y;
    u8 reserved[6];
};

std::vector<Record> records(u32 n) {
    std::vector<Record> out(n);
    std::memcpy(out.data(), kt2rt::guestPointer(kBuffer), n * 16);
    return out;
}

class Controller : public testing::Test {
protected:
    void SetUp() override {
        kt2test::requireGuestMemory();
        kt2rt::ctrlResetForTesting();
        kt2rt::ctrlResetRing();
        // The fill covers 64 records, the most a peek copies, so reserved bytes that a handler
        // left unwritten would read as 0xAA and not 0.
        std::memset(kt2rt::guestPointer(kBuffer), 0xAA, 64 * 16);
    }
    // Samples 1..n with time = i, buttons = i, stick (i, 255 - i).
    static void writeSamples(u32 n) {
        for (u32 i = 1; i <= n; ++i)
            kt2rt::ctrlWriteSample({i, i, static_cast<u8>(i), static_cast<u8>(255 - i)});
    }
};

constexpr u32 kSetMode = 0x1f4011e6, kGetMode = 0xda6b76a1, kSetCycle = 0x6a2774f3;
constexpr u32 kPeekPositive = 0x3a622550, kPeekNegative = 0xc152080a, kLatch = 0xb1d0e5cd;

TEST_F(Controller, CopiesTheNewestSamplesOldestFirstWithClampedCounts) {
    writeSamples(70); // the ring wrapped: it holds 7..70
    // Mode 1 passes the stick values through; in the starting mode they would read as 128.
    call(kSetMode, 1);
    struct Case {
        u32 count;
        u32 copied;
    };
    // A count of 0 still copies one sample, and anything above 64 is cut to 64.
    for (Case c : {Case{0, 1}, Case{3, 3}, Case{64, 64}, Case{100, 64}, Case{0xFFFFFFFF, 64}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(call(kPeekPositive, kBuffer, c.count), c.copied);
        const std::vector<Record> r = records(c.copied);
        for (u32 i = 0; i < c.copied; ++i) {
            // For a count of 3 this runs 68, 69, 70, so the newest sample comes last.
            const u32 expected = 70 - c.copied + 1 + i;
            EXPECT_EQ(r[i].timestamp, expected);
            EXPECT_EQ(r[i].buttons, expected);
            EXPECT_EQ(r[i].x, static_cast<u8>(expected));
            EXPECT_EQ(r[i].y, static_cast<u8>(255 - expected));
            for (u8 b : r[i].reserved) EXPECT_EQ(b, 0);
        }
    }
}

TEST_F(Controller, DigitalModeCentresTheSticksAndNegativeFormsInvertButtons) {
    // Right after start the ring holds the centred samples the display wrote.
    EXPECT_EQ(call(kPeekNegative, kBuffer, 2), 2u);
    EXPECT_EQ(records(2)[0].buttons, 0xFFFFFFFFu);
    kt2rt::ctrlWriteSample({5, 0x4000, 255, 0});
    EXPECT_EQ(call(kPeekPositive, kBuffer, 1), 1u);
    EXPECT_EQ(records(1)[0].x, 128);
    EXPECT_EQ(records(1)[0].y, 128);
    EXPECT_EQ(call(kPeekNegative, kBuffer, 1), 1u);
    EXPECT_EQ(records(1)[0].buttons, ~0x4000u);

    EXPECT_EQ(call(kSetMode, 1), 0u) << "the previous mode";
    EXPECT_EQ(call(kSetMode, 1), 1u);
    EXPECT_EQ(call(kSetCycle, 5), 0u);
    EXPECT_EQ(call(kSetCycle, 0), 5u);
    EXPECT_EQ(call(kGetMode, kBuffer), 0u);
    u32 mode = 0;
    std::memcpy(&mode, kt2rt::guestPointer(kBuffer), 4);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(call(kGetMode, 0), 0u) << "no address, no write";
}

// Make holds buttons that went down since the last latch call and break those that went up. Going
// from 0x4000 to 0x4010 makes just 0x10, and letting go of both breaks 0x4010.
TEST_F(Controller, LatchReportsMakeOnceAndBreakOnRelease) {
    struct Step {
        u32 buttons;
        u32 make, brk;
    };
    const Step steps[] = {{0x4000, 0x4000, 0}, {0x4000, 0, 0}, {0x4010, 0x10, 0}, {0, 0, 0x4010}};
    for (const Step& s : steps) {
        kt2rt::ctrlWriteSample({1, s.buttons, 128, 128});
        EXPECT_EQ(call(kLatch, kBuffer), 1u);
        // The guest gets four words: make, break, the buttons held and their complement.
        u32 latch[4];
        std::memcpy(latch, kt2rt::guestPointer(kBuffer), 16);
        EXPECT_EQ(latch[0], s.make);
        EXPECT_EQ(latch[1], s.brk);
        EXPECT_EQ(latch[2], s.buttons);
        EXPECT_EQ(latch[3], ~s.buttons);
    }
    kt2rt::ctrlWriteSample({1, 0x8, 128, 128});
    EXPECT_EQ(call(kLatch, 0), 1u) << "without an address the latch still moves on";
    EXPECT_EQ(call(kLatch, kBuffer), 1u);
    u32 make = 1;
    std::memcpy(&make, kt2rt::guestPointer(kBuffer), 4);
    EXPECT_EQ(make, 0u);
}

// The buffer calls check all 16 x n bytes before writing anything.
TEST_F(Controller, BuffersOutsideGuestMemoryAreRefusedUntouched) {
    const u32 ramEnd = 0x0A000000;
    // Unlike the mode query, which accepts address 0 and writes nothing, a peek reports it as an
    // error.
    EXPECT_EQ(call(kPeekPositive, 0, 1), 0x800200d3u);
    EXPECT_EQ(call(kPeekPositive, 0x00001000, 1), 0x800200d3u);
    std::memset(kt2rt::guestPointer(ramEnd - 32), 0x55, 32);
    // Three records need 48 bytes and 32 are left, so the call must fail without storing the two
    // that would fit. Two records end exactly at the end of RAM and are accepted below.
    EXPECT_EQ(call(kPeekNegative, ramEnd - 32, 3), 0x800200d3u);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(kt2rt::guestPointer(ramEnd - 32)[i], 0x55);
    EXPECT_EQ(call(kPeekNegative, ramEnd - 32, 2), 2u);
}

} // namespace

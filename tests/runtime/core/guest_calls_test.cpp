/*
 * Installs small tables of guest functions and reaches them by guest address: through the plain
 * lookup, on a given context, on a fresh context with arguments, and through indirect calls and
 * jumps. Most of the functions copy the context they get into a shared variable and some count
 * their calls, and the tests read both afterwards. The fixture installs its table and clears the
 * counter before a test, and tests that need other rows install their own table over it.
 */
#include "runtime/core/guest_calls.h"

#include <gtest/gtest.h>

#include <vector>

#include "guest_image.h"
#include "runtime/kernel/kernel_testing.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace {

// A copy, because callGuest runs on a context of its own that the test cannot reach. SetUp does
// not clear it, so it is meaningful only after a call to a function that fills it.
PspContext seen;
int calls = 0;

void funcA(PspContext* c) {
    seen = *c;
    ++calls;
    c->r[2] = 0xA;
}
void funcB(PspContext* c) {
    seen = *c;
    ++calls;
    c->r[2] = 0xB;
}
// Touches neither seen nor calls, so running it shows only in v0.
void stubB(PspContext* c) { c->r[2] = 0xBB; }
// Sums its eight arguments, so a lost or shifted argument shows.
void sumArgs(PspContext* c) {
    seen = *c;
    u32 sum = 0;
    // The weight is the register number, so two swapped arguments change the sum: 1 and 2 in a0
    // and a1 give 1 * 4 + 2 * 5 = 14, but 13 the other way round.
    for (int i = 4; i < 12; ++i) sum += c->r[i] * static_cast<u32>(i);
    c->r[2] = sum;
    c->r[5] = 0xDEAD; // left in the context, which the caller discards
}

kt2test::GuestImage makeImage() {
    kt2test::GuestImage img;
    img.funcs = {
        {0x08804000, 0x40, funcA},
        {0x08804100, 0x20, funcB},
        {0x08804200, 0x30, sumArgs},
        {0x08804100, 8, stubB}, // a later row at the same start wins
    };
    return img;
}

class GuestCalls : public testing::Test {
protected:
    void SetUp() override {
        img_ = makeImage();
        img_.install();
        calls = 0;
    }
    kt2test::GuestImage img_;
};

TEST_F(GuestCalls, LookupFollowsTheCodeAddressRules) {
    struct Case {
        u32 address;
        kt2rt::GuestFunction expected;
    };
    // The top two address bits are ignored: 0xC8804000 without them is 0x08804000. Beyond that
    // only the exact start of a row matches, so addresses inside a function or just past its end
    // give null.
    const Case cases[] = {
        {0x08804000, funcA},   {0x88804000, funcA},   {0x48804000, funcA},
        {0xC8804000, funcA},   {0x28804000, nullptr}, // bit 29 is part of a code address
        {0x08804002, nullptr},                        // unaligned
        {0x08804004, nullptr},                        // inside a function
        {0x08804100, stubB},   {0x08804200, sumArgs}, {0x08803FFC, nullptr},
        {0x08804230, nullptr}, // end of the last row
        {0x00000000, nullptr}, {0xFFFFFFFC, nullptr},
    };
    EXPECT_EQ(kt2rt::gameImage(), &img_.image);
    for (const Case& c : cases) {
        EXPECT_EQ(kt2rt::findGuestFunction(c.address), c.expected) << std::hex << c.address;
    }
}

TEST_F(GuestCalls, OddRowsNeitherStretchNorShadowTheTable) {
    kt2test::GuestImage img;
    // A kernel-view row would stretch the table over 2 GB, a size reaching past 4 GB would wrap,
    // and an unaligned row would land in its neighbour's slot.
    img.funcs = {{0x88000000, 4, funcB},
                 {0x08900010, 0xFFFFFFF8, funcB},
                 {0x08900002, 4, funcB},
                 {0x08900000, 4, funcA}};
    img.install();
    EXPECT_EQ(kt2rt::findGuestFunction(0x08900000), funcA);
    // The start of the row with the huge size is still found. Its end, 0x08900010 + 0xFFFFFFF8,
    // passes 32 bits, and a wrapped end must neither lose the row nor damage the table.
    EXPECT_EQ(kt2rt::findGuestFunction(0x08900010), funcB);
    EXPECT_EQ(kt2rt::findGuestFunction(0x08900004), nullptr);
    EXPECT_EQ(kt2rt::findGuestFunction(0x08900014), nullptr);
    // This is where the kernel-view row would land if its top bit were dropped on entry, so that
    // row must have been left out.
    EXPECT_EQ(kt2rt::findGuestFunction(0x08000000), nullptr);
}

TEST_F(GuestCalls, AnEmptyTableMissesEverything) {
    kt2test::GuestImage img;
    img.install();
    // With no rows there is no valid range, so the lowest and highest addresses must miss as well.
    for (u32 a : {0u, 0x08804000u, 0xFFFFFFFCu}) EXPECT_EQ(kt2rt::findGuestFunction(a), nullptr);
}

TEST_F(GuestCalls, RunGuestFunctionRunsOnTheGivenContext) {
    PspContext c{};
    c.r[4] = 7;
    // The address carries the top bit, so this call follows the same address rules as the lookup.
    kt2rt::runGuestFunction(&c, 0x88804000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.r[4], 7u);
    EXPECT_EQ(c.r[2], 0xAu);
}

TEST_F(GuestCalls, CallGuestUsesAFreshContext) {
    kt2rt::kernel::Thread thread;
    thread.uid = 0x123;
    kt2rt::kernel::setCurrentThreadForTesting(&thread);
    u32 v0 = kt2rt::callGuest(0x08804200, 0x09FFF000, 0x08A00000, {1, 2, 3, 4, 5, 6, 7, 8});
    // Cleared before the checks, since the thread is a local object, and so that the next call
    // runs with no current thread.
    kt2rt::kernel::setCurrentThreadForTesting(nullptr);
    EXPECT_EQ(v0, 1u * 4 + 2 * 5 + 3 * 6 + 4 * 7 + 5 * 8 + 6 * 9 + 7 * 10 + 8 * 11);
    EXPECT_EQ(seen.r[29], 0x09FFF000u);
    EXPECT_EQ(seen.r[28], 0x08A00000u);
    EXPECT_EQ(seen.r[31], 0u);
    EXPECT_EQ(seen.threadId, 0x123u);
    EXPECT_EQ(seen.fcr31, 0u);
    EXPECT_EQ(seen.vcr[0], 0u);

    // Without a current thread the thread id must be 0. With no arguments a0 must be 0 too,
    // although the call before passed 1, so nothing carries over between contexts.
    u32 fromScheduler = kt2rt::callGuest(0x08804000, 0x09FFF000, 0, {});
    EXPECT_EQ(fromScheduler, 0xAu);
    EXPECT_EQ(seen.threadId, 0u);
    EXPECT_EQ(seen.r[4], 0u);
}

TEST_F(GuestCalls, IndirectCallsAndJumpsRunTheFunction) {
    PspContext c{};
    psp_call_indirect(&c, 0x08804000);
    psp_jump_indirect(&c, 0x88804100);
    // One call is counted, not two: the jump reaches the later row at 0x08804100, whose function
    // does not count and leaves 0xBB.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.r[2], 0xBBu);
}

TEST_F(GuestCalls, MissesStopTheProgramWithTheirMessage) {
    using kt2test::expectFatal;
    PspContext c{};
    c.r[31] = 0x08804010;
    // The pc in the message is estimated from ra: a MIPS call returns past the jump and its delay
    // slot, so 0x08804010 - 8 = 0x08804008.
    expectFatal([&] { psp_call_indirect(&c, 0x08804004); },
                "Indirect call to 0x08804004 has no recompiled function (from pc~0x08804008)");
    expectFatal([&] { psp_jump_indirect(&c, 0x28804000); },
                "Indirect jump to 0x28804000 has no recompiled function");
    expectFatal([&] { kt2rt::runGuestFunction(&c, 0x08700000); },
                "Call to unknown guest address 0x08700000 (ra=0x08804010)");
    expectFatal([] { kt2rt::callGuest(0x08700000, 0, 0, {}); },
                "Call to unknown guest address 0x08700000 (ra=0x00000000)");
    // The address is valid here, so only the count can stop the call: the eight argument registers
    // are r4 to r11, and a ninth value has no place.
    expectFatal([] { kt2rt::callGuest(0x08804000, 0, 0, std::vector<u32>(9)); },
                "Call to guest address 0x08804000 with 9 arguments (at most 8)");
}

} // namespace

/*
 * Calls the display rows through their HLE handlers and checks return values, guest memory and the
 * host-side display state. Time is injected: most tests move a fake microsecond clock by hand and
 * call vblankTick themselves, while the last one runs guest threads on the kernel's virtual time
 * and lets the ticks arrive. A tick touches several parts at once: it makes the pending
 * framebuffer current, samples the controller, applies memory pokes and wakes waiting threads.
 * Display and controller state are global, so the fixture resets both before each test.
 */
#include "runtime/gpu/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/core/hle.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/host/controller.h"
#include "runtime/host/window.h"
#include "runtime/kernel/interrupts.h"
#include "runtime/kernel/kernel_fixture.h"
#include "support/child_process.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kOut = 0x08800000;

// Arguments go into r4 upward and the result comes back in r2, as in the MIPS calling convention.
// Pass out to see the registers afterwards, for example a float result in f0.
u32 callRow(const char* library, u32 nid, std::initializer_list<u32> args,
            PspContext* out = nullptr) {
    const kt2rt::HleFunction* f = kt2rt::findHleFunction(library, nid);
    EXPECT_NE(f, nullptr) << library << " " << std::hex << nid;
    PspContext c{};
    int i = 4;
    for (u32 a : args) c.r[i++] = a;
    f->handler(&c);
    if (out != nullptr) *out = c;
    return c.r[2];
}
u32 display(u32 nid, std::initializer_list<u32> args = {}) {
    return callRow("sceDisplay", nid, args);
}

constexpr u32 kSetMode = 0x0E20F177, kGetMode = 0xDEA197D4, kSetFrameBuf = 0x289D82FE,
              kGetFrameBuf = 0xEEDA2E54;
constexpr u32 kWaitVblankStart = 0x984C27E7, kGetVcount = 0x9C6EAAD7, kIsVblank = 0x4D4E10EC;
constexpr u32 kGetFramePerSec = 0xDBA6C4C4;

class Display : public kt2test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        kt2test::fakeNow() = 5000000;
        kt2rt::resetDisplayForTesting(kt2test::readFakeNow);
        kt2rt::ctrlResetForTesting();
        kt2rt::ctrlResetRing();
    }
    void TearDown() override {
        // Done for each test, so one that stops early cannot leave virtual time on for the next.
        k::setVirtualTimeForTesting(false);
        kt2rt::resetDisplayForTesting(nullptr);
        KernelTest::TearDown();
    }
    // Tests pass kOut, kOut + 4 and kOut + 8 as output pointers, so one getter call fills exactly
    // these 12 bytes.
    static std::array<u32, 3> words() {
        std::array<u32, 3> w{};
        std::memcpy(w.data(), kt2rt::guestPointer(kOut), 12);
        return w;
    }
};

TEST_F(Display, ModeFramebuffersAndTheClockRows) {
    EXPECT_EQ(display(kGetMode, {kOut, kOut + 4, kOut + 8}), 0u);
    EXPECT_EQ(words(), (std::array<u32, 3>{0, 480, 272}));
    display(kSetMode, {0, 480, 272});

    // Pending until the next tick: GetFrameBuf with a3 = 0 reports it, a3 = 1 the current one.
    display(kSetFrameBuf, {0x04000000, 512, 3, 0});
    // The fourth argument chooses the moment: 0 above took effect at once, 1 here waits. Current
    // and pending now differ, so the two reads below can be told apart.
    display(kSetFrameBuf, {0x04088000, 512, 1, 1});
    display(kGetFrameBuf, {kOut, kOut + 4, kOut + 8, 0});
    EXPECT_EQ(words(), (std::array<u32, 3>{0x04088000, 512, 1}));
    display(kGetFrameBuf, {kOut, kOut + 4, kOut + 8, 1});
    EXPECT_EQ(words(), (std::array<u32, 3>{0x04000000, 512, 3}));
    kt2rt::vblankTick(kt2test::fakeNow());
    display(kGetFrameBuf, {kOut, kOut + 4, kOut + 8, 0});
    EXPECT_EQ(words(), (std::array<u32, 3>{0x04088000, 512, 1}));
    EXPECT_EQ(kt2rt::displayState().current, (kt2rt::DisplayFramebuffer{0x04088000, 512, 1}));
    EXPECT_FALSE(kt2rt::displayState().hasPending);

    EXPECT_EQ(display(kGetVcount), 1u);
    EXPECT_EQ(display(kIsVblank), 1u);
    // The clock has stood still since the tick. 729 us later is still inside the vblank and 730 us
    // is already outside.
    kt2test::fakeNow() += 729;
    EXPECT_EQ(display(kIsVblank), 1u);
    kt2test::fakeNow() += 1;
    EXPECT_EQ(display(kIsVblank), 0u);

    PspContext c{};
    // 0x426FC28F is the bit pattern of 59.94f. The row returns it in r2 as well as in f0.
    EXPECT_EQ(callRow("sceDisplay", kGetFramePerSec, {}, &c), 0x426FC28Fu);
    EXPECT_EQ(c.fi[0], 0x426FC28Fu);
    EXPECT_FLOAT_EQ(c.f[0], 59.94f);
}

TEST_F(Display, GameFrameRateCountsAddressChangesPerSecond) {
    for (int i = 0; i < 30; ++i) {
        display(kSetFrameBuf, {i % 2 ? 0x04000000u : 0x04044000u, 512, 3, 1});
        display(kSetFrameBuf, {i % 2 ? 0x04000000u : 0x04044000u, 512, 3, 1}); // no change
        kt2test::fakeNow() += 33334;
    }
    // This repeats the address set at i = 29, so it adds no change and just brings a call past the
    // one-second mark. 30 changes in 1.00002 s give about 29.9994.
    display(kSetFrameBuf, {0x04000000, 512, 3, 1}); // 1,000,020 us after the first call
    EXPECT_NEAR(kt2rt::host::gameFps(), 30.0f * 1e6f / 1000020.0f, 0.01f);
}

TEST_F(Display, TicksWrapTheControllerRingAndApplyPokes) {
    writeWord(0x08900000, 0x1234);
    writeWord(0x08900004, 0x5678);
    // An entry is address:expected:new in hex. The first expects 1234 and finds it; the last
    // expects 9999 but memory holds 5678.
    kt3test::setEnvironment("KT2_POKE", "08900000:1234:abcd,nonsense,8900004:9999:1");
    // The write index wraps at 64, so 65 ticks leave it at 65 - 64 = 1.
    for (int i = 0; i < 65; ++i) kt2rt::vblankTick(kt2test::fakeNow());
    kt3test::setEnvironment("KT2_POKE", nullptr);
    EXPECT_EQ(readWord(0x08900000), 0xabcdu);
    EXPECT_EQ(readWord(0x08900004), 0x5678u) << "expected word differs: nothing written";
    EXPECT_EQ(kt2rt::ctrlWriteIndex(), 1u) << "the 65th sample overwrote the first";
    EXPECT_EQ(kt2rt::vblankCount(), 65u);

    using kt2rt::Poke;
    // 10 is read as 0x10. Malformed, empty and two-field entries are dropped without ending the
    // parse.
    EXPECT_EQ(kt2rt::parsePokes("1:2:3,x:y:z,,10:20:30,4:5"),
              (std::vector<Poke>{{1, 2, 3}, {0x10, 0x20, 0x30}}));
}

// One tick in order: the sample goes into the ring before the waiters wake, and the vblank
// interrupt comes after they are woken.
TEST_F(Display, ATickSamplesWakesThenRaisesTheInterrupt) {
    // Virtual time: ticks come at their deadlines however slowly the threads run.
    k::setVirtualTimeForTesting(true);
    // Replaces the fixture's fake clock, so display deadlines and the kernel's waits follow the
    // same time.
    kt2rt::resetDisplayForTesting(k::kernelNowMicros);
    kt2rt::displayInit();
    u32 reader = 0;
    u32 readerWaitAtInterrupt = 1;
    // 99 means that no interrupt has come yet. The handler records at the first one alone, so the
    // second tick, which ends the WaitVblankStart below, leaves the values as they were.
    u32 ringAtInterrupt = 99;
    u32 firstTickStamp = 0;
    u32 handler = guestFunction([&](PspContext*) {
        if (ringAtInterrupt == 99) {
            ringAtInterrupt = kt2rt::ctrlWriteIndex();
            readerWaitAtInterrupt = k::findThread(reader)->waitType;
            firstTickStamp = kt2rt::ctrlSampleBack(0).timestamp;
        }
    });
    k::registerSubIntrHandler(kt2rt::kVblankInterrupt, 0, handler, 0);
    k::setSubIntrEnabled(kt2rt::kVblankInterrupt, 0, true);
    u32 stamp = 0;
    reader = spawn("reader", 0x20, [&](PspContext*) {
        EXPECT_EQ(kt2rt::vblankCount(), 0u);
        EXPECT_EQ(callRow("sceCtrl", 0x1f803938, {kOut, 1}), 1u); // ReadBufferPositive blocks
        EXPECT_EQ(kt2rt::vblankCount(), 1u);
        stamp = readWord(kOut);
        EXPECT_EQ(display(kWaitVblankStart), 0u);
        EXPECT_EQ(kt2rt::vblankCount(), 2u);
        k::requestExit(3);
    });
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(ringAtInterrupt, 1u);
    EXPECT_EQ(readerWaitAtInterrupt, 0u) << "woken before the interrupt";
    EXPECT_EQ(stamp, firstTickStamp) << "the reader sees the sample of the tick that woke it";
    EXPECT_GE(stamp, 1000000u);
}

} // namespace

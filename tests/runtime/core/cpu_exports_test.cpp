/*
 * Calls the CPU-level exports directly on zeroed guest contexts and compares the text they write
 * to stderr, and the registers or interrupt flag they leave, with exact expectations. The contexts
 * are fresh per test, but some state outlives a call: the count of reported instructions, the
 * interrupt flag, the host settings and the hook's last logged request. Order inside a test
 * therefore matters, and a test that changes a setting has to put it back.
 */
#include <gtest/gtest.h>

#include <string>

#include "guest_image.h"
#include "psp_recomp.h"
#include "runtime/host/settings.h"
#include "runtime/kernel/interrupts.h"

namespace {

using kt2test::countOf;

TEST(CpuExports, TrapsAreLoggedAndSkipped) {
    PspContext c{};
    c.r[31] = 0x08804444;
    testing::internal::CaptureStderr();
    psp_syscall(&c, 0x08804000, 0x2015);
    psp_break(&c, 0x08804010, 0x7);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(log, " W CPU      raw syscall 0x2015 at 08804000 ignored\n"), 1) << log;
    EXPECT_EQ(countOf(log, " E CPU      break 0x7 at 08804010 (ra=08804444)\n"), 1) << log;
}

TEST(CpuExports, OnlyTheFirst64UnhandledInstructionsAreReported) {
    PspContext c{};
    testing::internal::CaptureStderr();
    // The last word reported is i = 63: address 0x08804000 + 4 * 63 = 0x088040fc, word 0x7000003f.
    // With i = 64 the word is 0x70000040, which must leave no trace.
    for (u32 i = 0; i < 65; ++i) psp_unhandled(&c, 0x08804000 + 4 * i, 0x70000000 | i);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(log, "unhandled instruction"), 64);
    EXPECT_EQ(countOf(log, "unhandled instruction 7000003f at 088040fc\n"), 1);
    EXPECT_EQ(countOf(log, "unhandled instruction 70000040"), 0);
}

TEST(CpuExports, InterruptFlag) {
    PspContext c{};
    EXPECT_EQ(psp_mfic(&c), 1u);
    psp_mtic(&c, 0);
    EXPECT_EQ(psp_mfic(&c), 0u);
    EXPECT_FALSE(kt2rt::kernel::interruptsEnabled());
    // Bit 0 is clear in this value, yet the flag must read back as 1: a nonzero value counts as
    // enabled, and the raw word is not handed back. It also leaves interrupts on for whatever runs
    // next.
    psp_mtic(&c, 0x80000000);
    EXPECT_EQ(psp_mfic(&c), 1u);
}

TEST(CpuExports, FrameRateHook) {
    // One sequence: the hook remembers the last request it logged for the whole process.
    struct Step {
        bool highFrameRate;
        u32 pc;
        u32 a0;
        u32 a0After;
        const char* line; // expected log text, null for none
    };
    const u32 hook = 0x08BC3EBC;
    // The hook compares the value asked for, not the one it writes. After 2 was turned into 1, a
    // request of 1 still logs, and a second 2 stays silent. The last two rows show that the pc
    // must match exactly.
    const Step steps[] = {
        {true, hook, 0, 0, nullptr}, // a first request of 0 is not news
        {true, hook, 2, 1, "frame rate request: every 2 vblank(s) -> 1 (60 FPS gameplay)\n"},
        {true, hook, 2, 1, nullptr},
        {true, hook, 1, 1, "frame rate request: every 1 vblank(s)\n"},
        {false, hook, 2, 2, "frame rate request: every 2 vblank(s)\n"},
        {false, hook, 2, 2, nullptr},
        {true, hook + 4, 2, 2, nullptr},
        {true, 0x08804000, 3, 3, nullptr},
    };
    bool saved = kt2rt::host::settings().HighFrameRate;
    int n = 0;
    for (const Step& s : steps) {
        kt2rt::host::settings().HighFrameRate = s.highFrameRate;
        PspContext c{};
        c.r[4] = s.a0;
        testing::internal::CaptureStderr();
        psp_hook(&c, s.pc);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.r[4], s.a0After) << "step " << n;
        if (s.line) {
            EXPECT_EQ(countOf(log, std::string(" I HOOK     ") + s.line), 1) << "step " << n << log;
        } else {
            EXPECT_EQ(log, "") << "step " << n;
        }
        ++n;
    }
    kt2rt::host::settings().HighFrameRate = saved;
}

} // namespace

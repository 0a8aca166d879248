/*
 * Two tests drive host fibers by hand. The first bounces control between the test's own fiber and
 * a second one, with a shared log that proves the order of the switches. The second runs a routine
 * that needs a megabyte of stack. Each routine receives a pointer to state on the test's stack and
 * hands control back with a switch instead of returning.
 */
#include "runtime/kernel/fiber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

namespace {

namespace k = kt2rt::kernel;

struct PingPong {
    k::Fiber* main = nullptr;
    k::Fiber* other = nullptr;
    std::vector<std::string> log;
    int roundingSeen = -1;
};

void otherRoutine(void* arg) {
    auto* p = static_cast<PingPong*>(arg);
    // The new fiber starts with its creator's rounding mode, then keeps its own.
    p->roundingSeen = std::fegetround();
    // This differs from the creator's FE_UPWARD and from the FE_TONEAREST the main fiber uses, so
    // a mode leaking in either direction fails a check.
    std::fesetround(FE_TOWARDZERO);
    volatile double x = 1.0;
    for (int i = 0; i < 3; ++i) {
        p->log.push_back("other " + std::to_string(i));
        k::switchToFiber(p->main);
        x = x * 3.0;
        EXPECT_EQ(std::fegetround(), FE_TOWARDZERO) << "rounding mode kept across switches";
    }
    // The main fiber's fourth switch resumes the last loop pass, which ends here without logging;
    // that is why main logs only while i < 3.
    k::switchToFiber(p->main);
    __builtin_trap(); // never resumed again
}

TEST(Fibers, SwitchBackAndForthKeepingEachFibersRoundingMode) {
    PingPong p;
    p.main = k::convertThreadToFiber();
    ASSERT_NE(p.main, nullptr);
    EXPECT_EQ(k::convertThreadToFiber(), p.main);
    std::fesetround(FE_UPWARD);
    p.other = k::createFiber(k::kFiberStackReserve, otherRoutine, &p);
    ASSERT_NE(p.other, nullptr);
    // Changing the mode after creation but before the first switch shows that the new fiber takes
    // the mode from its creation.
    std::fesetround(FE_TONEAREST);
    for (int i = 0; i < 4; ++i) {
        k::switchToFiber(p.other);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        if (i < 3) p.log.push_back("main " + std::to_string(i));
    }
    EXPECT_EQ(p.roundingSeen, FE_UPWARD);
    EXPECT_EQ(p.log, (std::vector<std::string>{"other 0", "main 0", "other 1", "main 1", "other 2",
                                               "main 2"}));
    k::deleteFiber(p.other);
    k::deleteFiber(nullptr);
    k::deleteFiber(p.main); // the running fiber is never deleted
    std::fesetround(FE_TONEAREST);
}

void deepRoutine(void* arg) {
    // Touch a megabyte of the stack, well past what is committed at first.
    volatile char buffer[1 << 20];
    // One write per 4096 bytes makes 256 writes, and buffer[4096] is among them, so the result is
    // 1.
    for (size_t i = 0; i < sizeof buffer; i += 4096) buffer[i] = 1;
    *static_cast<int*>(arg) = buffer[4096];
    k::switchToFiber(k::convertThreadToFiber());
    __builtin_trap();
}

TEST(Fibers, StacksGrowAsTheyAreTouched) {
    int result = 0;
    k::Fiber* f = k::createFiber(k::kFiberStackReserve, deepRoutine, &result);
    ASSERT_NE(f, nullptr);
    k::switchToFiber(f);
    EXPECT_EQ(result, 1);
    k::deleteFiber(f);
}

} // namespace

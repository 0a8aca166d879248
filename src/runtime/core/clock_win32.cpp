#include "runtime/core/clock.h"

#include <windows.h>

#include <atomic>

namespace kt2rt {
namespace {

// Performance-counter ticks at the first use; 0 until then.
std::atomic<std::uint64_t> gEpochTicks{0};

std::uint64_t counterFrequency() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 1;
    }();
    return frequency;
}

std::uint64_t counterTicks() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    // Never 0, which stands for "not started".
    return static_cast<std::uint64_t>(now.QuadPart) | 1;
}

} // namespace

std::uint64_t nowMicros() {
    const std::uint64_t now = counterTicks();
    std::uint64_t start = gEpochTicks.load(std::memory_order_acquire);
    if (start == 0) {
        std::uint64_t expected = 0;
        start = gEpochTicks.compare_exchange_strong(expected, now, std::memory_order_acq_rel)
                    ? now
                    : expected;
    }
    if (now <= start) return 0;
    // Split so that the product cannot overflow in a long run.
    const std::uint64_t elapsed = now - start;
    const std::uint64_t frequency = counterFrequency();
    return elapsed / frequency * 1000000u + elapsed % frequency * 1000000u / frequency;
}

} // namespace kt2rt

#include "runtime/core/clock.h"

#include <atomic>
#include <time.h>

namespace kt2rt {
namespace {

// Nanoseconds of the monotonic clock at the first use; 0 until then.
std::atomic<std::uint64_t> gEpochNs{0};

std::uint64_t monotonicNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

std::uint64_t nowMicros() {
    std::uint64_t now = monotonicNanos();
    std::uint64_t start = gEpochNs.load(std::memory_order_acquire);
    if (start == 0) {
        std::uint64_t expected = 0;
        start = gEpochNs.compare_exchange_strong(expected, now, std::memory_order_acq_rel)
                    ? now
                    : expected;
    }
    // A thread that read the clock just before another one started it sees the epoch's moment.
    return now > start ? (now - start) / 1000 : 0;
}

} // namespace kt2rt

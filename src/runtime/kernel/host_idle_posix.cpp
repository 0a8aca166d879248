/*
 * Sleeps against the monotonic clock, so setting the wall clock does not change a wait, and gives
 * spin-waits a processor hint.
 */
#include "runtime/kernel/host_idle.h"

#include <cerrno>
#include <time.h>

namespace kt2rt::kernel {

// Linux sleeps with microsecond resolution already.
void raiseHostTimerResolution() {}

void sleepHostMillis(std::uint32_t ms) {
    timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep leaves the unslept rest in delay, and the next round sleeps just that.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, &delay) == EINTR) {
    }
}

void pauseHostProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace kt2rt::kernel

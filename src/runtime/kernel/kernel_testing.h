#pragma once
// Test hooks of the kernel: a fresh kernel for each test, and a clock the test steps by hand.

#include "psp_recomp.h"

namespace kt2rt::kernel {

class Thread;

// Forgets every object (deleting thread fibers), block, timer, handler and flag, and starts the
// uids at 0x100 again. Call it on the scheduler fiber.
void resetKernelForTesting();

// Makes thread the current one without a switch to its fiber (only the scheduler does that
// otherwise); null makes the scheduler current again.
void setCurrentThreadForTesting(Thread* thread);

// The kernel reads this clock instead of nowMicros; null restores nowMicros.
void setKernelClockForTesting(u64 (*clock)());

// While on, the kernel's clock stands still as threads run and jumps to the next deadline when
// every thread waits; it starts at 1 s. Takes precedence over the clock above.
void setVirtualTimeForTesting(bool on);

} // namespace kt2rt::kernel

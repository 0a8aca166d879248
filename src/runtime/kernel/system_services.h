#pragma once
// The PSP's small system services: the system time, guest memory fill and copy, the C library's
// clock calls, the volatile memory lock, power, the real-time clock, the UMD drive (always
// ready), the standard descriptors, the overlay language, the wireless address and the console
// id. Their rows answer with fixed values wherever the PSP would report hardware state.
// Emulation thread only, systemTimeMicros aside.

#include "psp_recomp.h"

namespace kt2rt {

// The PSP system time the game sees: nowMicros plus one second, so never below one second.
// Safe from any thread.
u64 systemTimeMicros();

} // namespace kt2rt

namespace kt2rt::kernel {

// v0 = the current thread's uid; serves the rows of Kernel_Library and ThreadManForUser.
void sceKernelGetThreadId(PspContext* c);

// Test hooks: the clock rows read this UTC clock instead of the host's (null restores it), and
// the volatile memory lock and the UMD callback start cleared again.
void setHostClockForTesting(u64 (*utcMicros)());
void resetSystemServicesForTesting();

} // namespace kt2rt::kernel

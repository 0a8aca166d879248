#pragma once
// Scheduler state seen by the rest of the runtime: the current guest thread, the reschedule
// request and the preemption check after library calls. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::kernel {

class Thread;

// The guest thread whose fiber runs now; null while the scheduler fiber itself runs.
Thread* currentThread();
// uid of the current thread, 0 on the scheduler.
u32 currentThreadId();
// Set by the scheduler around each switch to a thread's fiber.
void setCurrentThread(Thread* thread);

void requestReschedule();
bool rescheduleRequested();

// Called by psp_hle_call after every handler; may switch to another guest thread.
void preemptionPoint();

} // namespace kt2rt::kernel

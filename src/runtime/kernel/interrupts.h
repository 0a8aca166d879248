#pragma once
// The guest's interrupt-enable flag (MFIC/MTIC and the interrupt library calls) and the
// sub-interrupt handlers that the vblank tick dispatches. Handlers run guest code on the
// interrupt stack with no current thread and must not block. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::kernel {

// True at start.
bool interruptsEnabled();
void setInterruptsEnabled(bool enabled);

// Top of the guest stack that handlers and GE callbacks run below: 0x08100000 once the fibers
// exist (initFibers), 0 before.
u32 interruptStackTop();
void setInterruptStackTop(u32 top);

// Registers (or replaces) the handler of a sub-interrupt, disabled; returns 0.
u32 registerSubIntrHandler(u32 interrupt, u32 sub, u32 handler, u32 arg);
void releaseSubIntrHandler(u32 interrupt, u32 sub);
// Unknown pairs are ignored.
void setSubIntrEnabled(u32 interrupt, u32 sub, bool enabled);

// Calls the enabled handlers of interrupt in sub-interrupt order with (sub, handler arg, arg).
// A dispatch started while one is in progress does nothing.
void dispatchSubInterrupts(u32 interrupt, u32 arg);

} // namespace kt2rt::kernel

#pragma once
// Host fibers: execution contexts with their own stacks that the emulation thread switches
// between by hand (one per guest thread, plus the scheduler's, which is the thread's own stack).
// A switch keeps the floating-point control state (x87 control word, MXCSR) of each fiber.
// Emulation thread only; a fiber never runs on another thread.

#include <cstddef>

namespace kt2rt::kernel {

class Fiber;

// The routine a fiber starts with; it must never return (it switches away for good instead).
using FiberRoutine = void (*)(void* arg);

// Host stack reserved for every guest thread's fiber; pages are committed as they are touched.
inline constexpr size_t kFiberStackReserve = 0x1000000;

// Makes the calling thread's own stack a fiber, so that it can switch to others and be switched
// back to. Calling it again on the same thread returns the same fiber. Null on failure.
Fiber* convertThreadToFiber();

// A fiber that will run routine(arg) on a stack of stackReserve bytes (with a guard page below)
// when first switched to. Null when no stack can be had.
Fiber* createFiber(size_t stackReserve, FiberRoutine routine, void* arg);

// Suspends the running fiber and resumes (or starts) to; returns when some fiber switches back.
void switchToFiber(Fiber* to);

// Releases a fiber that is not running, with its stack. Null is ignored.
void deleteFiber(Fiber* fiber);

// True when a fault at faultAddress with the stack pointer at stackPointer is an overflow of a
// live fiber's stack: the address lies in its guard page, or the stack pointer has already gone
// below its stack. Reads no lock and allocates nothing, so the crash handler may ask from any
// thread.
bool isFiberStackOverflow(const void* faultAddress, const void* stackPointer);

} // namespace kt2rt::kernel

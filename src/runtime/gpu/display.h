#pragma once
// The display library and the vblank tick that paces the game: every 16683 µs the tick pumps the
// window's events (a closed window ends the game with 0), counts a vblank, advances the frame
// counter, wakes the threads waiting for vblank and raises the vblank interrupt. Emulation thread
// only.

#include "psp_recomp.h"

namespace kt2rt {

inline constexpr u64 kVblankPeriodUs = 16683;
inline constexpr u32 kVblankInterrupt = 30;

// Registers vblankTick as a periodic timer; once, as the last service before the first thread.
void displayInit();

// The timer's tick, on the scheduler with no current thread.
void vblankTick(u64 nowUs);

// Vblanks since displayInit.
u32 vblankCount();

} // namespace kt2rt

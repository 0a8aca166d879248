// The PSP controller library (sceCtrl) over a ring of the last 64 controller samples. The vblank
// tick writes one sample per vblank from the host input; the library calls only read the ring.
//
// Threads: emulation thread only (the tick and the handlers), so the ring has no lock.
#pragma once

#include <array>

#include "psp_recomp.h"

namespace kt2rt {

struct CtrlSample {
    u32 timestamp = 0; // low 32 bits of the PSP system time, microseconds
    u32 buttons = 0;   // PSP button bits
    u8 stickX = 128;   // 128 = centre
    u8 stickY = 128;
};

inline constexpr u32 kCtrlRingSize = 64;

// Every entry centred with time 0, the write index at 0 (the display's start-up).
void ctrlResetRing();
// Writes the sample at the write index and advances it.
void ctrlWriteSample(const CtrlSample& sample);
// The sample n places before the newest (0 = the newest).
const CtrlSample& ctrlSampleBack(u32 n);
u32 ctrlWriteIndex();

// Writes the newest min(max(count, 1), 64) samples as 16-byte records at buffer, oldest first;
// buttons inverted when negative, sticks centred in digital mode. Returns how many, or
// 0x800200d3 (nothing written) when the records would not lie in guest memory.
u32 ctrlCopySamples(u32 buffer, u32 count, bool negative);

// Sampling cycle, mode and previous latch back to their start values.
void ctrlResetForTesting();

} // namespace kt2rt

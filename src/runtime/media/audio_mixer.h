#pragma once
// The audio mixer: every 4000 µs it tops up the host audio stream with the mixed channels.
// Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt {

inline constexpr u64 kAudioMixPeriodUs = 4000;

// Opens the host audio and registers audioMixTick; once, after the decoder registration and
// before displayInit.
void audioInit();

// The timer's tick: keeps the host stream filled to the configured latency. No channel plays
// yet, so the mix is silence.
void audioMixTick(u64 nowUs);

} // namespace kt2rt

#pragma once
// The audio mixer: every 4000 µs it mixes the channels (audio_channels.h) in 64-frame blocks and
// tops up the host audio stream to the configured latency. Without a host device it drains a
// virtual queue at 44100 frames per second instead, so blocking outputs still complete in time.
// Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt {

inline constexpr u64 kAudioMixPeriodUs = 4000;

// Opens the host audio, the optional dump (KT2_AUDIO_DUMP) and registers audioMixTick; once,
// after the decoder registration and before displayInit.
void audioInit();

// The timer's tick at nowUs on the kernel clock.
void audioMixTick(u64 nowUs);

namespace media {

// One 64-frame block of every channel into out (64 stereo s16 frames), scaled by masterVolume
// percent and clamped.
void mixBlock(s16* out, int masterVolume);

// The mixer's cumulative counters; never reset while the process runs.
struct MixerCounters {
    u64 blocks = 0;
    u64 hostUnderruns = 0;
    u64 refillStalls = 0;
    u64 lateRefills = 0;
    u64 streamEnds = 0;
};
const MixerCounters& mixerCounters();

// Forgets the mixer's clock, queue, counters and every channel record (tests).
void resetAudioMixerForTesting();

} // namespace media
} // namespace kt2rt

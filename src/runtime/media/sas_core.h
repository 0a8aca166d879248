// The sceSasCore library: the SAS software synthesiser. 32 voices are mixed into a dry and a wet
// bus; each __sceSasCore call renders one grain (64..2048 samples at 44100 Hz) into a guest
// buffer, the wet bus through the reverb (sas_reverb.h). The guest names a core work area in
// every call; the state itself stays here, one core per process, and the guest area is written
// only for ATRAC3 voices.
//
// Threads: emulation thread only.
#pragma once

#include <array>
#include <memory>

#include "psp_recomp.h"
#include "runtime/media/sas_reverb.h"
#include "runtime/media/sas_voice.h"

namespace kt2rt::media {

inline constexpr int kSasVoices = 32;

struct SasCore {
    s32 grain = 0;      // 0 until __sceSasInit
    s32 outputMode = 0; // 0 mixed stereo, 1 raw: four planes (dry L, dry R, wet L, wet R)
    std::array<SasVoice, kSasVoices> voices{};
    SasReverb reverb;
    s32 reverbType = -1;
    s32 reverbDelay = 0;
    s32 reverbFeedback = 0;
    s32 evolLeft = 0;
    s32 evolRight = 0;
    bool dryOn = true;
    bool wetOn = false;
    // Per-grain accumulators, fixed so that a render allocates nothing.
    std::array<SasFrame, kSasMaxGrain> dry{};
    std::array<SasFrame, kSasMaxGrain> wet{};
    std::array<SasFrame, kSasMaxGrain> reverbOut{};
};

// The core, made with grain 0 on first use.
SasCore& sasCore();

// One grain into the guest buffer out; with in (the same buffer for __sceSasCoreWithMix) the
// game's samples are scaled by leftVol and rightVol (4096 = unity) under the mix. Ranges checked
// by the caller.
void renderSasGrain(u32 out, u32 in, s32 leftVol, s32 rightVol);

// Drops the core so that the next use starts fresh (tests).
void resetSasForTesting();

} // namespace kt2rt::media

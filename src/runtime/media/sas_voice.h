// One voice of the SAS synthesiser: its source (VAG ADPCM blocks, 16-bit PCM, noise, or an
// ATRAC3 stand-in that plays silence), the pitch interpolation between two source samples, the
// ADSR envelope, and the four send volumes into the dry and wet buses.
//
// VAG block := u8 shiftFilter (shift low 4 bits, filter high 4 bits) u8 flags u8 nibbles[14]
//   flags 7 = end of data, 6 = loop start, 3 = loop end; 28 samples, low nibble first.
//
// Threads: emulation thread only.
#pragma once

#include <algorithm>
#include <array>

#include "psp_recomp.h"

namespace kt2rt::media {

inline constexpr s32 kSasMaxGrain = 2048;
inline constexpr s64 kEnvelopeFull = 0x40000000;
// Bounds of a height that runs away; far outside what the voice's level reads.
inline constexpr s64 kEnvelopeLowest = -(s64(1) << 31);
inline constexpr s64 kEnvelopeHighest = s64(1) << 32;
inline constexpr s32 kVagBlockSamples = 28;

enum SasVoiceKind : s32 {
    kSasNone = 0,
    kSasVag = 1,
    kSasPcm = 2,
    kSasNoise = 3,
    kSasAtrac3 = 4,
};

struct VagDecoder {
    u32 address = 0;
    s32 blockCount = 0;
    s32 block = 0;
    s32 loopStartBlock = 0;
    bool loop = false;
    bool loopPending = false;
    bool ended = true;
    std::array<s16, kVagBlockSamples> samples{};
    s32 sampleIndex = kVagBlockSamples; // 28 = none left
    s32 hist1 = 0;
    s32 hist2 = 0;

    // Starts over at the first block; data that is not all guest memory counts as ended.
    void reset(u32 dataAddress, s32 size, bool honourLoop);
    // Decodes the next block into samples; false at an end block or past the last one.
    bool decodeBlock();
};

// Curves: 0 linear up, 1 linear down, 2 linear up bent above 3/4, 3 exponential down,
// 4 exponential up, 5 direct.
struct SasEnvelope {
    s32 attackRate = 0;
    s32 decayRate = 0;
    s32 sustainRate = 0;
    s32 releaseRate = 0;
    s32 attackCurve = 0;
    s32 decayCurve = 1;
    s32 sustainCurve = 1;
    s32 releaseCurve = 1;
    s32 sustainLevel = 0;
    s32 phase = 0;  // 0 off, 1 key-on delay, 2 attack, 3 decay, 4 sustain, 5 release
    s64 height = 0; // 0..kEnvelopeFull = full, as stepped: it may overshoot either end (see level)
    s32 delayCount = 0;

    // Rates and curves from the packed ADSR words of the hardware's format.
    void setSimple(u32 adsr1, u32 adsr2);
    void stepCurve(s32 curve, s32 rate);
    // One output sample's step through the current phase.
    void advance();
    // The height as it is heard and reported. A decay may end a step below zero (and stays
    // there under a negative sustain level); that is silence, not an inverted, louder voice.
    s64 level() const { return std::clamp<s64>(height, 0, kEnvelopeFull); }

private:
    void fallToZero(s32 curve, s32 rate, s32 nextPhase);
};

struct SasVoice {
    s32 kind = kSasNone;
    bool playing = false;
    bool paused = false;
    bool keyedOn = false;
    u32 vagAddress = 0;
    s32 vagSize = 0;
    bool loop = false;
    VagDecoder vag;
    u32 pcmAddress = 0;
    s32 pcmSize = 0;
    s32 pcmLoopStart = 0;
    s32 pcmPosition = 0;
    bool pcmEnded = false;
    s32 noiseFreq = 0;
    s32 noiseCounter = 0;
    u16 noiseLfsr = 1;
    s32 pitch = 4096; // 4096 = one source sample per output sample
    s32 pitchFrac = 0;
    s32 s0 = 0;
    s32 s1 = 0;
    s32 dryLeft = 4096;
    s32 dryRight = 4096;
    s32 wetLeft = 4096;
    s32 wetRight = 4096;
    SasEnvelope envelope;
    u32 atrac3Context = 0;

    s32 nextSample();
};

struct SasFrame {
    s32 left = 0;
    s32 right = 0;
};

// Adds the voice's next grain samples to dry and wet, then ends the voice when its source or
// its envelope has.
void renderSasVoice(SasVoice& voice, SasFrame* dry, SasFrame* wet, s32 grain);

} // namespace kt2rt::media

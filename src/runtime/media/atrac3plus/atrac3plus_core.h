// The native ATRAC3plus decoder's context and its two halves: unpacking a frame into per-channel
// parameters (word lengths, scale indexes, code tables, spectrum, window shapes, gain points,
// tones) and reconstructing each channel unit into 2048 samples per channel (dequantisation,
// 256-point IMDCT per subband, gain compensation, tone synthesis, 16-band synthesis filter).
//
// Frame := bit 0, then channel units: unit type (2 bits; 3 ends the frame), unit body.
// A frame is 2048 samples per channel: 16 subbands of 128 spectral lines, 32 quantisation units.
//
// Threads: a core is used by one owner; the tables it reads are shared and read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

inline constexpr int kSubbands = 16;
inline constexpr int kLinesPerSubband = 128;
inline constexpr int kFrameSamples = 2048;
inline constexpr int kQuantUnits = 32;
inline constexpr int kMaxChannelUnits = 5;
inline constexpr int kMaxToneWaves = 48;
inline constexpr int kMaxGainPoints = 7;
inline constexpr int kPowerGroups = 5;

struct GainPoints {
    int count = 0;
    int level[kMaxGainPoints] = {};
    int location[kMaxGainPoints] = {};
};

struct ToneEnvelope {
    int hasStart = 0, hasStop = 0, start = 0, stop = 0;
};

struct ToneBand {
    ToneEnvelope pending;  // as read
    ToneEnvelope envelope; // as derived for synthesis
    int waveCount = 0;
    int firstWave = 0;
};

struct ToneWave {
    int frequency = 0, scale = 0, amplitude = 0, phase = 0;
};

struct ToneSlot {
    int present = 0;
    int amplitudeMode = 0;
    int bandCount = 0;
    u8 shared[kSubbands] = {};
    u8 swapped[kSubbands] = {};
    u8 inverted[kSubbands] = {};
    int waveTotal = 0;
    ToneWave waves[kMaxToneWaves] = {};
};

struct IpqfHistory {
    float even[24][8] = {};
    float odd[24][8] = {};
    int position = 0;
};

struct ChannelParams {
    int index = 0;
    int codedCount = 0;
    int tailMode = 0;
    int tailSplit = 0;
    int tableSet = 0;
    int wordLength[kQuantUnits] = {};
    int scaleIndex[kQuantUnits] = {};
    int codeTable[kQuantUnits] = {};
    s16 coefficients[kFrameSamples] = {};
    u8 powerComp[kPowerGroups] = {};
    int gainSubbandCount = 0;
    u8 windowShape[2][kSubbands] = {};
    GainPoints gain[2][kSubbands] = {};
    ToneBand tones[2][kSubbands] = {};
};

struct ChannelUnit {
    int type = 0;
    int quantUnitCount = 0;
    int subbandCount = 0;
    int codedQuantUnits = 0;
    int codedSubbands = 0;
    int muted = 0;
    int fullTables = 0;
    int noiseFlag = 0, noiseLevel = 0, noiseTable = 0;
    u8 swapFlags[kSubbands] = {};
    u8 negateFlags[kSubbands] = {};
    ChannelParams channels[2];
    ToneSlot toneSlots[2];
    int slot = 0;
    IpqfHistory synthesis[2];
    float overlap[2][kFrameSamples] = {};
};

// Reads most-significant bit first from a frame followed by 16 zero bytes; the position never
// passes size + 8 bits, so every 4-byte fetch stays inside the padding.
struct BitReader {
    const u8* data = nullptr;
    u32 size = 0;  // bits
    u32 limit = 0; // bits
    u32 position = 0;

    u32 peek(int n) const {
        if (n == 0) return 0;
        const u8* p = data + position / 8;
        const u32 word = (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
                         (static_cast<u32>(p[2]) << 8) | p[3];
        return (word << (position & 7)) >> (32 - n);
    }
    void skip(u32 n) { position = position + n > limit ? limit : position + n; }
    u32 readBits(int n) {
        const u32 v = peek(n);
        skip(static_cast<u32>(n));
        return v;
    }
    int readBit() { return static_cast<int>(readBits(1)); }
    u32 remaining() const { return position < size ? size - position : 0; }
};

// v's low n bits with bit n - 1 copied into all higher bits.
inline int sext(u32 v, int bits) {
    const u32 sign = 1u << (bits - 1);
    return static_cast<int>(((v & ((sign << 1) - 1)) ^ sign) - sign);
}

struct VlcTable;
int readVlc(BitReader& reader, const VlcTable& table);

class NativeAtrac3PlusCore {
public:
    NativeAtrac3PlusCore();

    // Every unit back to the state of a fresh decoder.
    void reset();
    // Layout for a channel count (1-4, 6-8); false, with nothing configured, otherwise.
    bool configure(int channels);

    int unitCount = 0;
    int unitTypes[kMaxChannelUnits] = {};
    int channelCount = 0;
    ChannelUnit units[kMaxChannelUnits];
    std::vector<u8> frameCopy;
    float spectrum[2][kFrameSamples] = {};
    float imdctOut[256] = {};
    float timeSignal[2][kFrameSamples] = {};
    float unitOut[2][kFrameSamples] = {};
};

// Decodes one frame: out holds one 2048-float buffer per configured channel. On any error every
// buffer is zero and the result is false; channels the frame does not contain are zero.
bool decodeAtrac3PlusFrame(NativeAtrac3PlusCore& core, const u8* frame, size_t bytes,
                           float* const* out);

// The halves, for the frame loop. Unpacking fills the unit's parameters (false on a damaged unit).
bool unpackChannelUnit(BitReader& reader, ChannelUnit& unit, int channelCount);
bool readGainControl(BitReader& reader, ChannelUnit& unit, int ch);
bool readTones(BitReader& reader, ChannelUnit& unit, int channelCount);
void readSubbandFlags(BitReader& reader, u8* flags, int count);
void dequantiseUnit(const ChannelUnit& unit, float (*spectrum)[kFrameSamples], int channelCount);
void synthesiseUnit(NativeAtrac3PlusCore& core, ChannelUnit& unit, int channelCount);

// The transform steps, exposed for their tests.
void imdct256(const float* in, float* out, int windowId, int subband);
void applyGainCompensation(const float* in, float* overlap, const GainPoints& gainNow,
                           const GainPoints& gainNext, float* out);
void ipqfSynthesis(IpqfHistory& history, const float* in, float* out);

} // namespace kt2rt::media

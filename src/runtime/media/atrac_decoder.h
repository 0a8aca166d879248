// The one way to decode ATRAC frames: an abstract decoder made by one process-wide factory. The
// factory that ships is the native ATRAC3plus decoder; when no factory is installed or it declines
// (ATRAC3 content), a silent decoder stands in, so callers never get a null decoder.
//
// Threads: the factory slot is guarded by one mutex and the factory runs outside it on a copy. A
// decoder belongs to one owner on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

inline constexpr u32 kCodecAtrac3Plus = 0x1000;
inline constexpr u32 kCodecAtrac3 = 0x1001;

struct AtracCodecParams {
    u32 codec = kCodecAtrac3Plus;
    s32 channels = 2;
    s32 sampleRate = 44100;
    s32 frameBytes = 0;
    std::vector<u8> extraData; // fmt-chunk bytes from offset 16, or the movie unit's 8 header bytes
};

class AtracDecoder {
public:
    AtracDecoder() = default;
    AtracDecoder(const AtracDecoder&) = delete;
    AtracDecoder& operator=(const AtracDecoder&) = delete;
    virtual ~AtracDecoder() = default;

    // Decodes one frame into interleaved 16-bit samples: out holds one frame (2048 samples per
    // channel, 1024 for ATRAC3) times outChannels. Written in every case; false when the frame
    // did not decode (its output is then silence).
    virtual bool decode(const u8* frame, size_t bytes, s16* out, int outChannels) = 0;
    // Forgets the history carried from frame to frame (after a seek or a loop).
    virtual void reset() = 0;
    virtual const char* name() const = 0;

    u32 codec = kCodecAtrac3Plus;
    s32 channels = 2;
    s32 sampleRate = 44100;
    s32 frameBytes = 0;
    std::vector<u8> extraData;

protected:
    void copyParams(const AtracCodecParams& params);
};

using AtracDecoderFactory = std::function<std::unique_ptr<AtracDecoder>(const AtracCodecParams&)>;

// A decoder from the installed factory, or a silent one; never null.
std::unique_ptr<AtracDecoder> createAtracDecoder(const AtracCodecParams& params);
// Replaces the installed factory; decoders made before keep working.
void setAtracDecoderFactory(AtracDecoderFactory factory);
// Installs the native ATRAC3plus decoder as the factory; true.
bool registerNativeAtracDecoder();
// The native factory itself: null for anything but ATRAC3plus.
std::unique_ptr<AtracDecoder> makeNativeAtrac3PlusDecoder(const AtracCodecParams& params);

// One float sample (nominal -1..1) as a 16-bit sample: x 32768 rounded to nearest, ties to even;
// NaN, infinities and products outside the 32-bit range give 0; then saturated.
s16 floatToS16(float x);

} // namespace kt2rt::media

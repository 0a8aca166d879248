// The RIFF/WAVE header of an AT3 or AT3+ file: the fields the ATRAC library needs, read from a
// byte range the game supplies. A damaged header is an ATRAC error code, never a read past length.
#pragma once

#include <cstddef>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

inline constexpr u32 kAtracErrorBadHeader = 0x80630006;   // not RIFF/WAVE, bad fmt/fact/smpl
inline constexpr u32 kAtracErrorBadLayout = 0x80630008;   // loop or frame layout does not fit
inline constexpr u32 kAtracErrorShortHeader = 0x80630011; // header or chunk runs past the size

struct AtracRiffHeader {
    u32 codec = 0x1000;
    s32 channels = 2;
    s32 blockAlign = 0;
    u32 dataOffset = 0;
    u32 dataSize = 0;
    u32 factEndSamples = 0;
    s32 sampleOffset = 0;
    bool hasLoop = false;
    s32 loopStart = -1; // -1 when no loop was read
    s32 loopEnd = -1;
    std::vector<u8> extraData; // fmt chunk bytes from +16 to the end of the padded chunk
};

// Parses length bytes; 0 or an ATRAC error code. header holds what was read so far on error.
u32 parseAtracRiff(const u8* bytes, size_t length, AtracRiffHeader& header);

} // namespace kt2rt::media

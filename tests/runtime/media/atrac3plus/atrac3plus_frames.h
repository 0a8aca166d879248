#pragma once
// Frames shared by the decoder tests, the libavcodec comparison and the benchmark.

#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt3test {

inline constexpr size_t kTestFrameBytes = 280;
// Room for the largest unit randomUnit draws.
inline constexpr size_t kRandomFrameBytes = 2048;

// One mono unit with a single tone in band 0 (no envelope).
std::vector<u8> toneFrame(int frequency, int scale, int phase);
// One mono unit with a single spectral line of value in subband, at scale index scale; the
// frame covers subbands 0..subband.
std::vector<u8> lineFrame(int subband, int scale, int value);
// One mono unit over quantUnits units without coefficients, tones or gain.
std::vector<u8> silentFrame(int quantUnits = 22);
// The same spectral line with gain points in its subband.
std::vector<u8> gainFrame(int subband);

struct DamagedFrame {
    std::string name;
    int channels;
    std::vector<u8> bytes;
};
// Frames that must fail in a mono core, one for each kind of damage.
std::vector<DamagedFrame> damagedFrames();

} // namespace kt3test

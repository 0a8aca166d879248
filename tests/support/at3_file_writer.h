#pragma once
// AT3/AT3+ file images (RIFF/WAVE) built by code: a list of chunks that a test can damage, and
// frames whose first two bytes hold their index, so a stand-in decoder can tell which it got.

#include <cstdint>
#include <string>
#include <vector>

#include "support/iso_writer.h" // putLe16, putLe32

namespace kt3test {

struct RiffChunk {
    std::string id; // four characters
    std::vector<std::uint8_t> body;
};

struct At3Layout {
    bool atrac3 = false; // ATRAC3 (tag 0x270) instead of ATRAC3plus (WAVE_FORMAT_EXTENSIBLE)
    int channels = 2;
    int frameBytes = 280;
    int frames = 8;
    int factSize = 8; // 0: no fact chunk; 8 short; 12 long
    std::uint32_t factSamples = 0;
    std::int32_t sampleOffset = 0;
    bool loop = false;
    std::int32_t loopStart = 0;
    std::int32_t loopEnd = 0;
};

RiffChunk fmtChunk(const At3Layout& layout);
RiffChunk factChunk(const At3Layout& layout);
RiffChunk smplChunk(std::int32_t loopStart, std::int32_t loopEnd);
RiffChunk dataChunk(const At3Layout& layout);
// fmt, fact (when factSize is non-zero), smpl (with a loop) and data, in that order.
std::vector<RiffChunk> at3Chunks(const At3Layout& layout);
// "RIFF", size, "WAVE", then each chunk with its size, padded to an even length.
std::vector<std::uint8_t> riffFile(const std::vector<RiffChunk>& chunks);
inline std::vector<std::uint8_t> at3File(const At3Layout& layout) {
    return riffFile(at3Chunks(layout));
}

} // namespace kt3test

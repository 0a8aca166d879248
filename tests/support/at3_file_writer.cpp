/*
 * Builds small RIFF/WAVE files in memory for tests. at3Chunks turns an At3Layout into chunks in
 * the order fmt, fact, smpl, data, and riffFile joins any list of chunks into the bytes of a file.
 */
#include "support/at3_file_writer.h"

namespace kt3test {
namespace {

constexpr std::uint8_t kAtrac3PlusGuid[16] = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
                                              0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62};

} // namespace

RiffChunk fmtChunk(const At3Layout& l) {
    RiffChunk c{"fmt ", std::vector<std::uint8_t>(l.atrac3 ? 32 : 52, 0)};
    putLe16(c.body, 0, static_cast<std::uint16_t>(l.atrac3 ? 0x0270 : 0xFFFE));
    putLe16(c.body, 2, static_cast<std::uint16_t>(l.channels));
    putLe32(c.body, 4, 44100);
    putLe32(c.body, 8, static_cast<std::uint32_t>(l.frameBytes) * 44100 / 2048);
    putLe16(c.body, 12, static_cast<std::uint16_t>(l.frameBytes));
    // The extension follows the 18 bytes that end with this field: 18 + 14 gives the 32 bytes
    // reserved above, 18 + 34 the 52.
    putLe16(c.body, 16, static_cast<std::uint16_t>(l.atrac3 ? 14 : 34)); // cbSize
    if (!l.atrac3) {
        putLe16(c.body, 18, 2048);
        for (int i = 0; i < 16; ++i) c.body[24 + i] = kAtrac3PlusGuid[i];
        c.body[42] = static_cast<std::uint8_t>(l.channels << 2);
    }
    return c;
}

// A size of 4 holds the sample count alone, 8 adds the offset right behind it, and from 12 up the
// offset sits at 8 while the word at 4 stays 0.
RiffChunk factChunk(const At3Layout& l) {
    RiffChunk c{"fact", std::vector<std::uint8_t>(static_cast<size_t>(l.factSize), 0)};
    if (l.factSize >= 4) putLe32(c.body, 0, l.factSamples);
    if (l.factSize == 8) putLe32(c.body, 4, static_cast<std::uint32_t>(l.sampleOffset));
    if (l.factSize >= 12) putLe32(c.body, 8, static_cast<std::uint32_t>(l.sampleOffset));
    return c;
}

// 36 bytes of header and one 24-byte loop record make 60; start and end lie 8 and 12 bytes into
// that record.
RiffChunk smplChunk(std::int32_t loopStart, std::int32_t loopEnd) {
    RiffChunk c{"smpl", std::vector<std::uint8_t>(60, 0)};
    putLe32(c.body, 28, 1);
    putLe32(c.body, 44, static_cast<std::uint32_t>(loopStart));
    putLe32(c.body, 48, static_cast<std::uint32_t>(loopEnd));
    return c;
}

RiffChunk dataChunk(const At3Layout& l) {
    RiffChunk c{"data", std::vector<std::uint8_t>(static_cast<size_t>(l.frameBytes) * l.frames, 0)};
    // Each frame starts with its own index, which makes frames distinguishable; a frame needs at
    // least two bytes for it.
    for (int f = 0; f < l.frames; ++f)
        putLe16(c.body, static_cast<size_t>(f) * l.frameBytes, static_cast<std::uint16_t>(f));
    return c;
}

std::vector<RiffChunk> at3Chunks(const At3Layout& l) {
    std::vector<RiffChunk> chunks{fmtChunk(l)};
    if (l.factSize != 0) chunks.push_back(factChunk(l));
    if (l.loop) chunks.push_back(smplChunk(l.loopStart, l.loopEnd));
    chunks.push_back(dataChunk(l));
    return chunks;
}

std::vector<std::uint8_t> riffFile(const std::vector<RiffChunk>& chunks) {
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const RiffChunk& c : chunks) {
        const size_t at = b.size();
        b.resize(at + 8);
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(c.id[i]);
        putLe32(b, at + 4, static_cast<std::uint32_t>(c.body.size()));
        b.insert(b.end(), c.body.begin(), c.body.end());
        // Pads to an even length without counting the pad: a 5-byte body keeps size 5 but takes 14
        // bytes with its header.
        if (c.body.size() % 2) b.push_back(0);
    }
    // Known only now; it leaves out the first 8 bytes.
    putLe32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    return b;
}

} // namespace kt3test

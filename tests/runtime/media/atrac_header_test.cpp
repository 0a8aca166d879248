/*
 * Feeds the RIFF header parser AT3 files built in memory and checks the fields it fills or the
 * error it returns. Good files vary a base layout in codec, fact size, offsets and loop. Damaged
 * files start from the same layout and are spoilt either in the chunk list, before it becomes
 * bytes, or in the finished bytes.
 */
#include "runtime/media/atrac_riff.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/at3_file_writer.h"

namespace {

using namespace kt3test;
using kt2rt::media::AtracRiffHeader;
using kt2rt::media::parseAtracRiff;

using Chunks = std::vector<RiffChunk>;

u32 parse(const std::vector<u8>& bytes, AtracRiffHeader& h) {
    return parseAtracRiff(bytes.data(), bytes.size(), h);
}

TEST(AtracHeader, ReadsTheFieldsOfGoodFiles) {
    // The same header object takes every file in this test, so a value left over from an earlier
    // parse would show: the last file must replace the offset 500 with 1024.
    AtracRiffHeader h;
    At3Layout plus;
    ASSERT_EQ(parse(at3File(plus), h), 0u);
    EXPECT_EQ(h.codec, 0x1000u);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.blockAlign, 280);
    // The RIFF/WAVE header, the fmt and fact chunks with their own headers, and the header of the
    // data chunk: 96 bytes.
    EXPECT_EQ(h.dataOffset, 12u + 60 + 16 + 8);
    EXPECT_EQ(h.dataSize, 280u * 8);
    EXPECT_EQ(h.sampleOffset, 2048); // absent offset: one frame
    EXPECT_FALSE(h.hasLoop);
    EXPECT_EQ(h.loopStart, -1);
    // The extra data starts at byte 16 of the fmt body and includes the two bytes of cbSize: 2 +
    // 34 = 36.
    EXPECT_EQ(h.extraData.size(), 36u);
    EXPECT_EQ(h.extraData[0], 34); // cbSize sits at +16

    // A 12-byte fact takes 184 samples off the sample offset and off both loop points, so 2048
    // becomes 1864 and 6143 becomes 5959.
    At3Layout longFact = plus;
    longFact.factSize = 12;
    longFact.factSamples = 9000;
    longFact.loop = true;
    longFact.loopStart = 2048;
    longFact.loopEnd = 6143;
    ASSERT_EQ(parse(at3File(longFact), h), 0u);
    EXPECT_EQ(h.factEndSamples, 9000u);
    EXPECT_EQ(h.sampleOffset, 2048 - 184);
    EXPECT_TRUE(h.hasLoop);
    EXPECT_EQ(h.loopStart, 2048 - 184);
    EXPECT_EQ(h.loopEnd, 6143 - 184);

    At3Layout atrac3 = plus;
    atrac3.atrac3 = true;
    atrac3.factSize = 12; // the long-fact shift is ATRAC3plus only
    atrac3.sampleOffset = 500;
    ASSERT_EQ(parse(at3File(atrac3), h), 0u);
    EXPECT_EQ(h.codec, 0x1001u);
    EXPECT_EQ(h.sampleOffset, 500);
    EXPECT_EQ(h.extraData.size(), 16u);

    // Unknown chunks are skipped with their padding; a 10-byte fact leaves the offset unset.
    At3Layout mono = plus;
    mono.channels = 1;
    mono.factSize = 10;
    mono.sampleOffset = 77;
    mono.atrac3 = true;
    Chunks chunks = at3Chunks(mono);
    chunks.insert(chunks.begin() + 1, RiffChunk{"LIST", {1, 2, 3}});
    ASSERT_EQ(parse(riffFile(chunks), h), 0u);
    EXPECT_EQ(h.channels, 1);
    // One ATRAC3 frame, the default for an absent offset, and not the 77 of the layout.
    EXPECT_EQ(h.sampleOffset, 1024);
}

// Either callback may be null. Damage to chunks still yields sizes that match the bodies, while
// damage to bytes can make a size disagree with what follows it.
struct DamagedHeader {
    std::string name;
    u32 error;
    std::function<void(Chunks&)> damageChunks;
    std::function<void(std::vector<u8>&)> damageBytes;
};

// Three errors are told apart: 0x80630011 when the bytes run out or no data chunk turns up,
// 0x80630006 for content the parser does not accept, and 0x80630008 for a loop that does not end
// after its start, here 100 and 100.
TEST(AtracHeader, RefusesDamagedFiles) {
    const At3Layout base;
    // The base chunks are fmt, fact and data in that order, which the indexes below rely on. The
    // inner lambda copies at and value because it outlives this call.
    auto fmtField = [](size_t at, u8 value) { return [=](Chunks& c) { c[0].body[at] = value; }; };
    // clang-format off
    const std::vector<DamagedHeader> cases = {
        {"shorter than RIFF/WAVE", 0x80630011, nullptr, [](auto& b) { b.resize(8); }},
        {"not RIFF", 0x80630006, nullptr, [](auto& b) { b[3] = 'X'; }},
        {"not WAVE", 0x80630006, nullptr, [](auto& b) { b[8] = 'w'; }},
        {"no room for a chunk", 0x80630011, nullptr, [](auto& b) { b.resize(16); }},
        {"no data chunk", 0x80630011, [](Chunks& c) { c.pop_back(); }, nullptr},
        {"data before fmt", 0x80630006, [](Chunks& c) { std::swap(c.front(), c.back()); }, nullptr},
        {"second fmt", 0x80630006, [](Chunks& c) { c.insert(c.begin(), c[0]); }, nullptr},
        {"short fmt", 0x80630006, [](Chunks& c) { c[0].body.resize(30); }, nullptr},
        {"three channels", 0x80630006, fmtField(2, 3), nullptr},
        {"48 kHz", 0x80630006, [](Chunks& c) { putLe32(c[0].body, 4, 48000); }, nullptr},
        {"no block align", 0x80630006, [](Chunks& c) { c[0].body[12] = c[0].body[13] = 0; }, nullptr},
        {"PCM tag", 0x80630006, [](Chunks& c) { c[0].body[0] = 1, c[0].body[1] = 0; }, nullptr},
        {"other sub-format", 0x80630006, fmtField(30, 0), nullptr},
        {"channel bits", 0x80630006, fmtField(42, 1 << 2), nullptr},
        {"short extensible fmt", 0x80630006, [](Chunks& c) { c[0].body.resize(48); }, nullptr},
        {"short fact", 0x80630006, [](Chunks& c) { c[1].body.resize(2); }, nullptr},
        {"short smpl", 0x80630006,
         [](Chunks& c) { c.insert(c.end() - 1, RiffChunk{"smpl", std::vector<u8>(20)}); }, nullptr},
        {"smpl loop cut short", 0x80630011,
         [](Chunks& c) { c.insert(c.end() - 1, smplChunk(0, 100)), c[2].body.resize(40); }, nullptr},
        {"loop end before start", 0x80630008,
         [](Chunks& c) { c.insert(c.end() - 1, smplChunk(100, 100)); }, nullptr},
        {"chunk past the end", 0x80630011, nullptr, [](auto& b) { putLe32(b, 16, 0xFFFFFFF0); }},
        {"cut inside fact", 0x80630011, nullptr, [](auto& b) { b.resize(12 + 60 + 8 + 4); }},
    };
    // clang-format on
    for (const DamagedHeader& d : cases) {
        Chunks chunks = at3Chunks(base);
        // Chunk damage has to come before riffFile and byte damage after it, since serialising
        // builds the bytes anew.
        if (d.damageChunks) d.damageChunks(chunks);
        std::vector<u8> bytes = riffFile(chunks);
        if (d.damageBytes) d.damageBytes(bytes);
        // An exact-size copy: a read past the end is one past the allocation.
        const std::vector<u8> exact(bytes);
        // A new header for each case keeps one refusal from affecting the next.
        AtracRiffHeader h;
        EXPECT_EQ(parse(exact, h), d.error) << d.name;
    }
}

} // namespace

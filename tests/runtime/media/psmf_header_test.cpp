/*
 * Checks how the raw bytes of a movie header become a PsmfHeader. One set of known fields is
 * turned into bytes by makePsmfHeader. The first test parses them whole, and the second damages or
 * shortens them and compares what the parser leaves in the result. Times, sizes and entries whose
 * bytes are cut off must read as zero or be missing, while the part before the cut is still
 * reported.
 */
#include <gtest/gtest.h>

#include "runtime/media/psmf_header.h"
#include "support/psmf_writer.h"

namespace {

using kt2rt::media::parsePsmfHeader;
using kt2rt::media::PsmfHeader;
using namespace kt3test;

PsmfHeaderFields movieFields() {
    PsmfHeaderFields fields;
    fields.dataOffset = 0x800;
    fields.dataSize = 0x123456;
    fields.firstPts = 90000;
    fields.lastPts = 0x1234567890AB; // uses all 48 bits
    // The last two numbers of a video entry are its size in units of 16 pixels: 30 x 17 is 480 x
    // 272. The second video stream has another size, so taking the wrong entry would show.
    fields.streams = {{0xBD, 0x00}, {0xE0, 0x00, 30, 17}, {0xE1, 0x00, 10, 10}};
    return fields;
}

TEST(PsmfHeader, ReadsTheFieldsOfAMovieHeader) {
    const Bytes bytes = makePsmfHeader(movieFields());
    PsmfHeader header;
    ASSERT_TRUE(parsePsmfHeader(bytes.data(), bytes.size(), header));
    EXPECT_EQ(header.magic, kt2rt::media::kPsmfMagic);
    // The four characters are compared as one little-endian word, which puts the final '5' (0x35)
    // in the top byte.
    EXPECT_EQ(header.version, 0x35313030u); // "0015"
    EXPECT_EQ(header.versionIndex, 3);
    EXPECT_EQ(header.dataOffset, 0x800u);
    EXPECT_EQ(header.dataSize, 0x123456u);
    EXPECT_EQ(header.firstPts, 90000);
    EXPECT_EQ(header.lastPts, 0x1234567890ABll);
    // The size is the first video stream's, not the audio entry's nor the second video's.
    EXPECT_EQ(header.width, 480);
    EXPECT_EQ(header.height, 272);
    EXPECT_EQ(header.streamIds, (std::vector<u32>{0xBD, 0xE0, 0xE1}));
}

TEST(PsmfHeader, GoodAndDamagedHeaders) {
    auto withVersion = [](const char* version) {
        PsmfHeaderFields fields = movieFields();
        fields.version = version;
        return makePsmfHeader(fields);
    };
    Bytes badMagic = makePsmfHeader(movieFields());
    badMagic[0] = 'X';
    Bytes manyEntries = makePsmfHeader(movieFields());
    // The entry count is the 16-bit value at byte 128, so this claims 65535 entries.
    manyEntries[128] = 0xFF, manyEntries[129] = 0xFF; // far more entries than the buffer holds

    // Entries are 16 bytes each from byte 130. A length of 161 holds one whole entry and 15 bytes
    // of the second, which is not counted; 162 completes it, and with it the first video size. A
    // count that is too large is cut to the whole entries that fit: (2048 - 130) / 16 = 119.
    const struct {
        const char* name;
        Bytes bytes;
        std::size_t length; // of bytes that are passed
        // False does not mean an empty result: with a bad magic the other fields are still filled
        // in, but below 16 bytes they are zero and the version index is -1.
        bool ok;
        s32 versionIndex;
        u32 dataOffset;
        s64 lastPts;
        std::size_t entries;
        s32 width;
    } cases[] = {
        {"0012", withVersion("0012"), 2048, true, 0, 0x800, 0x1234567890AB, 3, 480},
        {"0014", withVersion("0014"), 2048, true, 2, 0x800, 0x1234567890AB, 3, 480},
        {"unknown version", withVersion("0016"), 2048, true, -1, 0x800, 0x1234567890AB, 3, 480},
        {"bad magic", badMagic, 2048, false, 3, 0x800, 0x1234567890AB, 3, 480},
        {"15 bytes", withVersion("0015"), 15, false, -1, 0, 0, 0, 0},
        {"fixed part only", withVersion("0015"), 16, true, 3, 0x800, 0, 0, 0},
        {"pts cut short", withVersion("0015"), 95, true, 3, 0x800, 0, 0, 0},
        {"no entry table", withVersion("0015"), 129, true, 3, 0x800, 0x1234567890AB, 0, 0},
        {"first entry only", withVersion("0015"), 146 + 15, true, 3, 0x800, 0x1234567890AB, 1, 0},
        {"two entries", withVersion("0015"), 162, true, 3, 0x800, 0x1234567890AB, 2, 480},
        {"count past the end", manyEntries, 2048, true, 3, 0x800, 0x1234567890AB, (2048 - 130) / 16,
         480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past length is a read past the allocation.
        const Bytes bytes(c.bytes.begin(), c.bytes.begin() + c.length);
        PsmfHeader header;
        header.streamIds = {1, 2, 3, 4, 5}; // an earlier parse's list is cleared
        EXPECT_EQ(parsePsmfHeader(bytes.data(), bytes.size(), header), c.ok);
        EXPECT_EQ(header.versionIndex, c.versionIndex);
        EXPECT_EQ(header.dataOffset, c.dataOffset);
        EXPECT_EQ(header.lastPts, c.lastPts);
        EXPECT_EQ(header.streamIds.size(), c.entries);
        EXPECT_EQ(header.width, c.width);
    }
}

} // namespace

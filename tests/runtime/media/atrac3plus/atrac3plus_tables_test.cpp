/*
 * Checks the decoder's code tables, constants and computed signal tables, along with the bit
 * reader that feeds them. Every code table is first tested for structure, as a complete prefix
 * code with the expected number of symbols and code lengths. Selected bit strings then go through
 * readVlc to pin which symbol belongs to which code, something the structure test can't tell. The
 * remaining tests compare chosen constants, the relations between computed tables, and the
 * reader's behaviour at the end of its data.
 */
#include "runtime/media/atrac3plus/atrac3plus_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/media/atrac3plus/atrac3plus_core.h"

namespace {

using namespace kt2rt::media;

// Codes, shortest and longest code length of every table, as the format documents them.
struct Shape {
    int codes, shortest, longest;
};
// clang-format off
const Shape kSpectrumShapes[112] = {
    {81, 1, 12}, {81, 2, 12}, {49, 3, 9}, {6, 2, 3}, {225, 3, 12}, {16, 2, 6}, {63, 2, 10},
    {81, 1, 11}, {81, 5, 10}, {49, 1, 10}, {121, 2, 11}, {225, 5, 11}, {256, 2, 12}, {63, 3, 9},
    {81, 1, 12}, {25, 2, 9}, {49, 3, 9}, {6, 2, 4}, {8, 2, 4}, {256, 4, 11}, {63, 4, 8},
    {9, 1, 6}, {81, 1, 11}, {256, 3, 12}, {6, 1, 5}, {225, 2, 10}, {256, 3, 12}, {63, 4, 8},
    {81, 1, 12}, {81, 3, 10}, {7, 2, 4}, {121, 4, 10}, {8, 2, 4}, {256, 5, 9}, {63, 4, 9},
    {81, 2, 11}, {25, 1, 10}, {7, 2, 4}, {121, 4, 9}, {8, 1, 6}, {31, 3, 7}, {63, 3, 9},
    {81, 2, 11}, {25, 3, 8}, {256, 3, 11}, {121, 4, 9}, {15, 2, 7}, {31, 2, 10}, {63, 2, 9},
    {4, 1, 3}, {81, 2, 11}, {49, 2, 10}, {121, 1, 12}, {15, 2, 6}, {256, 3, 12}, {63, 2, 10},
    {81, 1, 12}, {81, 1, 12}, {49, 1, 9}, {121, 2, 11}, {225, 3, 11}, {16, 2, 6}, {63, 3, 9},
    {81, 1, 12}, {81, 3, 10}, {49, 1, 10}, {121, 1, 12}, {225, 5, 11}, {256, 4, 12}, {63, 2, 10},
    {81, 1, 12}, {81, 1, 11}, {49, 3, 9}, {121, 4, 10}, {225, 3, 11}, {256, 3, 12}, {63, 2, 10},
    {81, 2, 11}, {81, 2, 11}, {256, 2, 12}, {121, 2, 11}, {225, 1, 12}, {256, 3, 12}, {63, 1, 11},
    {81, 1, 12}, {25, 1, 9}, {49, 2, 9}, {121, 1, 12}, {8, 2, 4}, {256, 2, 12}, {63, 2, 9},
    {81, 2, 11}, {25, 1, 9}, {7, 1, 5}, {6, 2, 4}, {8, 1, 6}, {31, 1, 9}, {63, 3, 9},
    {81, 1, 12}, {81, 1, 12}, {7, 1, 5}, {6, 1, 5}, {225, 1, 12}, {256, 1, 12}, {63, 2, 9},
    {81, 1, 12}, {81, 2, 11}, {256, 1, 11}, {11, 1, 6}, {225, 2, 12}, {31, 2, 10}, {63, 2, 11},
};
// clang-format on
// clang-format off
const Shape kOtherShapes[] = {
    {3, 1, 2},   {5, 1, 3},   {8, 1, 5},   {8, 1, 5},                                 // WL
    {4, 1, 3},   {8, 2, 4},   {8, 2, 4},   {8, 1, 4},                                 // CT
    {64, 2, 9},  {64, 2, 9},  {64, 1, 9},  {64, 2, 9},                                // SF0-3
    {15, 2, 6},  {15, 2, 6},  {15, 1, 7},  {15, 2, 7},                                // SF4-7
    {8, 1, 7},   {8, 1, 7},   {16, 1, 7},  {15, 1, 9},  {16, 1, 9},  {16, 1, 9},     // GC0-5
    {32, 2, 6},  {31, 2, 8},  {32, 4, 6},  {31, 3, 8},  {32, 1, 7},                  // GC6-10
    {16, 1, 6},  {8, 1, 7},   {8, 1, 6},   {32, 4, 8},  {32, 4, 8},  {32, 2, 8}, {256, 1, 11}, // TN
};
// clang-format on

Shape shapeOf(int index) {
    // kOtherShapes holds the tables on both sides of the spectrum block in index order, with the
    // block itself cut out. An index from kVlcGain upwards is therefore moved down by the length
    // of that block. A table added to the decoder needs its shape at the matching place here.
    if (index >= kVlcSpectrum && index < kVlcGain) return kSpectrumShapes[index - kVlcSpectrum];
    return kOtherShapes[index < kVlcSpectrum ? index : index - (kVlcGain - kVlcSpectrum)];
}

TEST(Atrac3PlusTables, EveryCodeTableIsACompletePrefixCodeOfItsSize) {
    const auto& tables = codeTables();
    for (int i = 0; i < kVlcTableCount; ++i) {
        SCOPED_TRACE(i);
        const VlcTable& t = tables[static_cast<size_t>(i)];
        const Shape want = shapeOf(i);
        EXPECT_EQ(t.maxLength, want.longest);
        // A code of length l counts 2^(maxLength - l) towards the sum. Lengths 1, 2, 3 and 3 give
        // 4 + 2 + 1 + 1 = 8 = 2^3, so each bit pattern leads to a symbol. A smaller sum would
        // leave patterns without a meaning, and a larger one would make codes overlap.
        EXPECT_EQ(t.kraftSum, u64{1} << t.maxLength); // Kraft sum exactly 1
        EXPECT_EQ(t.collisions, 0);
        EXPECT_EQ(t.codeCount, want.codes);
        std::set<int> symbols;
        // Starts above the longest length in the tables, which is 12, so the first entry replaces
        // it.
        int shortest = 99;
        for (u32 entry : t.lookup) {
            // Each lookup entry packs the code length in bits 16 to 23 and the symbol in the low
            // 16 bits, read as signed. A length of 0 would mark an entry that no code reaches.
            const int length = static_cast<int>((entry >> 16) & 0xff);
            ASSERT_GT(length, 0);
            shortest = std::min(shortest, length);
            symbols.insert(static_cast<s16>(entry & 0xffff));
        }
        EXPECT_EQ(shortest, want.shortest);
        // A code shorter than maxLength fills several entries, so the symbols are gathered in a
        // set. If two codes shared a symbol, the set would be smaller than the code count.
        EXPECT_EQ(static_cast<int>(symbols.size()), want.codes); // no symbol twice
    }
}

// Decodes the bit string with a table and returns the symbols.
std::vector<int> decodeBits(const VlcTable& table, const std::string& bits) {
    // Rounds the bits up to whole bytes and adds 16 zero bytes, which leave room for a lookup that
    // reaches past the last code.
    std::vector<u8> bytes((bits.size() + 7) / 8 + 16, 0);
    // The first character becomes the top bit of the first byte: "1110101" is stored as 0xEA.
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') bytes[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
    // The fields are the data, the size in bits, the limit at which the position stops, and the
    // starting position. The limit lies 8 bits beyond the size, so a last code that runs over
    // still moves the position past the size and ends the loop. The string should consist of whole
    // codes, or the final symbol is completed from the zero padding.
    BitReader r{bytes.data(), static_cast<u32>(bits.size()), static_cast<u32>(bits.size() + 8), 0};
    std::vector<int> out;
    while (r.position < r.size) out.push_back(readVlc(r, table));
    return out;
}

TEST(Atrac3PlusTables, TellingCodes) {
    const auto& t = codeTables();
    // These are all eight codes of the table, with lengths 1, 3, 4, 5, 5, 4, 4 and 3. They don't
    // ascend with the symbols: 101 stands for 7 and 1100 for 2. The longer tables below are only
    // sampled.
    EXPECT_EQ(decodeBits(t[kVlcWordLength + 2], "0"
                                                "100"
                                                "1100"
                                                "11110"
                                                "11111"
                                                "1101"
                                                "1110"
                                                "101"),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(decodeBits(t[kVlcCodeTable + 2], "1110"
                                               "101"),
              (std::vector<int>{4, 6}));
    EXPECT_EQ(decodeBits(t[kVlcScaleIndex + 0], "00"
                                                "010"
                                                "011"
                                                "11100000"
                                                "111001110"
                                                "111111111"),
              (std::vector<int>{0, 1, 61, 3, 7, 56}));
    EXPECT_EQ(decodeBits(t[kVlcScaleIndex + 2], "0"
                                                "100"
                                                "111001010"
                                                "11100100"
                                                "101"),
              (std::vector<int>{0, 1, 5, 59, 63}));
    EXPECT_EQ(decodeBits(t[kVlcScaleIndex + 6], "101"
                                                "1111111"),
              (std::vector<int>{15, 12}));
    // Row 49 (set 0, table 7, word length 1): lengths 1, 2, 3, 3 for the symbols 0 to 3.
    EXPECT_EQ(decodeBits(t[kVlcSpectrum + 49], "0"
                                               "10"
                                               "110"
                                               "111"),
              (std::vector<int>{0, 1, 2, 3}));
    // Row 0's code-length counts.
    const VlcTable& row0 = t[kVlcSpectrum + 0];
    // The longest code here has 12 bits, so a code of length l fills 2^(12 - l) of the 4096
    // entries. Shifting right by 12 - l turns entries back into codes: the 7 codes of length 5
    // fill 896 entries, and 896 >> 7 is 7. The counts add up to 81, the size listed for this row.
    std::vector<int> counts(12, 0);
    for (u32 entry : row0.lookup) counts[((entry >> 16) & 0xff) - 1]++;
    for (int l = 1; l <= 12; ++l) counts[static_cast<size_t>(l - 1)] >>= 12 - l;
    EXPECT_EQ(counts, (std::vector<int>{1, 0, 0, 1, 7, 0, 19, 5, 13, 21, 6, 8}));
    // A redirected row reads its target's codes but keeps its own packing.
    EXPECT_EQ(kSpectrumRows[55].codeRow, 6);
    EXPECT_EQ(kSpectrumRows[55].groupSize, 4);
    EXPECT_EQ(kSpectrumRows[6].groupSize, 1);
    EXPECT_EQ(t[kVlcSpectrum + 55].lookup, t[kVlcSpectrum + 6].lookup);
    // GC9 and TN6 by their first codes.
    EXPECT_EQ(decodeBits(t[kVlcGain + 9], "000"
                                          "100"
                                          "1010"
                                          "1011"),
              (std::vector<int>{2, 6, 1, 7}));
    EXPECT_EQ(decodeBits(t[kVlcTone + 6], "0"
                                          "1000"
                                          "1001"
                                          "10100"),
              (std::vector<int>{0, 1, 255, 2}));
}

TEST(Atrac3PlusTables, ConstantAndComputedTables) {
    // Scale factors and noise values are compared exactly, since a slightly different constant
    // would change decoded samples.
    EXPECT_EQ(kScaleFactors[15], 0.891265869140625f);
    EXPECT_EQ(kScaleFactors[63], 58410.0f);
    EXPECT_EQ(kScaleFactors[0], 0.02785205841064453f);
    const float noise[] = {-0.01358032f, -0.05593872f, 0.01696777f, -0.14871216f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kNoiseTable[i], noise[i]);
    const float row6[16] = {-0.0344262831f, -0.0342814364f, -0.0339929871f, -0.0335632488f,
                            -0.0329957679f, -0.0322952271f, -0.0314673632f, -0.0305189025f,
                            -0.0294576604f, -0.0282919537f, -0.0270312652f, -0.0256855432f,
                            -0.0242653582f, -0.0227817725f, -0.0212461837f, -0.0196701623f};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(kIpqfCoeffs1[6][i], row6[i], 1e-9f);
    // This coefficient is so small that the 1e-9 allowed above would be an error of about 0.2
    // percent, hence the much tighter tolerance.
    EXPECT_NEAR(kIpqfCoeffs1[0][0], -5.83362066e-07f, 1e-13f);
    // Only the first nine values of each shape are compared, which is enough to catch rows that
    // are swapped or shifted.
    const std::vector<int> wl00(kWordLengthShapes[0][0], kWordLengthShapes[0][0] + 9);
    const std::vector<int> wl10(kWordLengthShapes[1][0], kWordLengthShapes[1][0] + 9);
    const std::vector<int> wl70(kWordLengthShapes[7][0], kWordLengthShapes[7][0] + 9);
    EXPECT_EQ(wl00, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, -2, -1}));
    EXPECT_EQ(wl10, (std::vector<int>{-1, -5, -3, -2, -1, -1, 0, 0, 0}));
    EXPECT_EQ(wl70, (std::vector<int>{1, 2, 3, 4, 5, 5, 5, 6, 6}));
    EXPECT_EQ(std::vector<int>(kScaleIndexShapes[0], kScaleIndexShapes[0] + 9),
              (std::vector<int>{-3, -2, -1, 0, 3, 5, 6, 8, 40}));
    EXPECT_EQ(std::vector<int>(kScaleIndexShapes[1], kScaleIndexShapes[1] + 9),
              (std::vector<int>{-3, -2, 0, 1, 7, 9, 11, 13, 20}));

    const SignalTables& s = signalTables();
    // Each index has its six bits mirrored: 1 is 000001 and becomes 100000 = 32, 3 becomes 110000
    // = 48, and 6 becomes 011000 = 24.
    const int reversed[] = {0, 32, 16, 48, 8, 40, 24, 56};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.bitReverse6[i], reversed[i]);
    // Mirroring twice must give the index back, which also proves that the 64 entries are a
    // permutation without repeats.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(s.bitReverse6[s.bitReverse6[i]], i);
    EXPECT_EQ(s.bitReverse6[63], 63);
    // The end points fit 2^(6 - i), from 2^6 = 64 down to 2^-9 = 1/512. Level 6 is then unity, and
    // levels 5 and 7 are the factors 2 and 0.5 used in the gain compensation test.
    EXPECT_EQ(s.gainLevel[0], 64.0f);
    EXPECT_EQ(s.gainLevel[15], 1.0f / 512);
    // Both values fit a per-sample factor of 2^((15 - i) / 4). Index 15 means no change, and index
    // 11, four levels away, doubles with each sample, covering the factor of 16 in four samples.
    EXPECT_EQ(s.gainStep[15], 1.0f);
    EXPECT_FLOAT_EQ(s.gainStep[11], 2.0f);
    EXPECT_FLOAT_EQ(s.toneAmplitude[3], 1.0f);
    EXPECT_EQ(s.hannWindow[128], 1.0f);
    EXPECT_EQ(s.sineTable[512], 1.0f);
    for (int t = 0; t < 12; ++t) {
        for (int i = 0; i < 16; ++i) {
            // The second coefficient set is the first one reversed in both directions, with the
            // sign flipped for the first eight columns. Entry [0][0] is -kIpqfCoeffs1[11][15], and
            // entry [0][8] is +kIpqfCoeffs1[11][7].
            EXPECT_EQ(s.ipqfCoeffs2[t][i], (i < 8 ? -1 : 1) * kIpqfCoeffs1[11 - t][15 - i]);
        }
    }
}

TEST(Atrac3PlusBitReader, ReadsMsbFirstAndPadsWithZerosAtTheEnd) {
    // The bits are 10100101 00111100 11111111. The reads below split them into 1, 010, 01010011
    // and 110011111111, which crosses both byte borders and uses up exactly 24 bits.
    std::vector<u8> frame = {0xA5, 0x3C, 0xFF};
    frame.resize(frame.size() + 16, 0);
    // The frame ends at bit 24, and the position may run on to the limit at bit 32.
    BitReader r{frame.data(), 24, 32, 0};
    // Reading no bits returns 0 and must not move the position, as the next read still gets the
    // top bit.
    EXPECT_EQ(r.readBits(0), 0u);
    EXPECT_EQ(r.readBit(), 1);
    EXPECT_EQ(r.readBits(3), 2u);
    EXPECT_EQ(r.readBits(8), 0x53u);
    EXPECT_EQ(r.readBits(12), 0xCFFu);
    EXPECT_EQ(r.remaining(), 0u);
    // A plain advance would put the position at 49. Holding it at the limit keeps repeated reads
    // on a frame that is too short from running off the buffer, and the read of 7 bits below
    // confirms that it stays there.
    EXPECT_EQ(r.readBits(25), 0u); // past the frame: zeros, and the position stops at the limit
    EXPECT_EQ(r.position, 32u);
    r.readBits(7);
    EXPECT_EQ(r.position, 32u);
}

} // namespace

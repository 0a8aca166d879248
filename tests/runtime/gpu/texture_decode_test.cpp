/*
 * Checks the texture decoder, the reading of level sizes and addresses from registers, and the
 * content hash. Most tests put bytes in guest memory, decode them to 32-bit RGBA with red in the
 * low byte, and compare with values worked out by hand or by a small reference routine here. The
 * swizzle test compares the decoder with itself, decoding one image in both layouts. Guest memory
 * is shared between tests and not cleared, so each test writes the bytes it depends on.
 */
#include "runtime/gpu/texture_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/texture_hash.h"

namespace {

using kt2rt::gpu::decodeTexture;
using kt2rt::gpu::PaletteSource;
using kt2rt::gpu::TextureRegisters;

constexpr u32 kTexAddr = 0x08800000;
// The first address past RAM.
constexpr u32 kRamEnd = 0x0A000000;

class TextureDecode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kt2rt::reserveGuestMemory()); }

    // Copies straight to host memory with no bounds check, so the caller must stay inside the
    // reserved range.
    static void put(u32 address, const std::vector<u8>& bytes) {
        std::memcpy(kt2rt::guestPointer(address), bytes.data(), bytes.size());
    }
    static std::vector<u32> decode(u32 format, int bufferWidth, int width, int height,
                                   bool swizzled = false, const PaletteSource& palette = {},
                                   u32 address = kTexAddr) {
        // The buffer is exactly the size of the output, so a write beyond it can be caught by a
        // sanitizer, and the fill pattern exposes any texel the decoder leaves unwritten.
        std::vector<u32> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0xdeadbeef);
        decodeTexture(format, address, bufferWidth, width, height, swizzled, palette, out.data());
        return out;
    }
};

// Spells the bytes out low byte first, so the test data does not depend on the host's byte order.
std::vector<u8> le16(std::initializer_list<u16> values) {
    std::vector<u8> out;
    for (u16 v : values) out.insert(out.end(), {static_cast<u8>(v), static_cast<u8>(v >> 8)});
    return out;
}

std::vector<u8> le32(std::initializer_list<u32> values) {
    std::vector<u8> out;
    for (u32 v : values) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    }
    return out;
}

// Packs the palette register: entry = ((index >> shift) & mask) | (start << 4). For shift 4, mask
// 0x0f and start 2, index 0xA5 gives 0x0A | 0x20 = 0x2A.
u32 clutRegister(u32 format, u32 shift, u32 mask, u32 start) {
    return format | (shift << 2) | (mask << 8) | (start << 16);
}

// A palette whose entry i is the RGBA8888 word 0xA0000000 | i (or, 16-bit, the value i).
std::vector<u8> indexPalette32() {
    // Each entry carries its own number, so a decoded colour tells directly which entry was read.
    std::vector<u8> out;
    for (u32 i = 0; i < 256; ++i) {
        const std::vector<u8> e = le32({0xA0000000u | i});
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<u8> indexPalette4444() {
    std::vector<u8> out;
    // 512 entries of 2 bytes fill the same 1024 bytes as 256 entries of 4, which is why 16-bit
    // palettes can be indexed with nine bits.
    for (u32 i = 0; i < 512; ++i) {
        const std::vector<u8> e = le16({static_cast<u16>(i)});
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// The start field can push an entry number past the palette. Start 0x1f with index 3 gives 0x1F3:
// a 32-bit palette drops bit 8 and reads 0xF3, while a 16-bit one reads entry 499, whose nibbles
// 1, F and 3 widen to blue 0x11, green 0xFF and red 0x33.
TEST_F(TextureDecode, EveryFormatWidensItsBitLayout) {
    const std::vector<u8> pal32 = indexPalette32();
    const std::vector<u8> pal16 = indexPalette4444();
    struct Case {
        std::string name;
        u32 format;
        std::vector<u8> bytes;
        u32 clut;
        bool palette16;
        std::vector<u32> expected;
    };
    // 4444 entry i widens to R = (i & 15) x 17, G = ((i >> 4) & 15) x 17, B = (i >> 8) x 17, A = 0.
    // clang-format off
    const std::vector<Case> cases = {
        {"565", 0, le16({0xffff, 0x001f, 0x07e0, 0xf800}), 0, false,
         {0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}},
        {"565 bit replication", 0, le16({0x0821, 0x8410}), 0, false, {0xFF080408, 0xFF848284}},
        {"5551", 1, le16({0x7fff, 0x8000, 0x801f, 0x03e0}), 0, false,
         {0x00FFFFFF, 0xFF000000, 0xFF0000FF, 0x0000FF00}},
        {"4444", 2, le16({0xF21A, 0x0F00}), 0, false, {0xFF2211AA, 0x00FF0000}},
        {"8888", 3, {0x11, 0x22, 0x33, 0x44, 0xff, 0, 0, 0x80}, 0, false, {0x44332211, 0x800000FF}},
        {"CLUT4 low nibble first", 4, {0x21, 0xf0}, clutRegister(3, 0, 0xff, 0), false,
         {0xA0000001, 0xA0000002, 0xA0000000, 0xA000000F}},
        {"CLUT8 shift mask start", 5, {0xA5}, clutRegister(3, 4, 0x0f, 2), false, {0xA000002A}},
        {"CLUT8 32-bit start bit 20 ignored", 5, {0x03}, clutRegister(3, 0, 0x0f, 0x1f), false, {0xA00000F3}},
        {"CLUT8 32-bit entry cut to 8 bits", 5, {0xff}, clutRegister(3, 0, 0xff, 0x1f), false, {0xA00000FF}},
        {"CLUT8 16-bit start 496", 5, {0x03}, clutRegister(2, 0, 0x0f, 0x1f), true, {0x0011FF33}},
        {"CLUT16", 6, le16({0x1234}), clutRegister(3, 8, 0xff, 0), false, {0xA0000012}},
        {"CLUT32", 7, le32({0x00ab0000}), clutRegister(3, 16, 0xff, 0), false, {0xA00000AB}},
        {"CLUT32 shift 28", 7, le32({0x70000000}), clutRegister(3, 28, 0x0f, 1), false, {0xA0000017}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = c.bytes;
        // The zeros overwrite what the previous case left, so a decoder that reads too far cannot
        // find matching data by chance.
        bytes.resize(256, 0);
        put(kTexAddr, bytes);
        const std::vector<u8>& pal = c.palette16 ? pal16 : pal32;
        const PaletteSource palette{c.clut, pal.data(), pal.size()};
        // Each case is a single row, as wide as its list of expected texels.
        const int width = static_cast<int>(c.expected.size());
        EXPECT_EQ(
            decode(c.format, kt2rt::gpu::textureBufferWidth(c.format, 0), width, 1, false, palette),
            c.expected);
    }
}

// Reference widening of a 16-bit texel, written from the bit layouts.
u32 widen16(u32 format, u32 t) {
    // The top bits are repeated below the value, so that 0 stays 0 and the maximum reaches 255: 31
    // gives 248 | 7. For four bits, multiplying by 17 does the same.
    auto rep5 = [](u32 x) { return (x << 3) | (x >> 2); };
    auto rep6 = [](u32 x) { return (x << 2) | (x >> 4); };
    if (format == 0)
        return rep5(t & 31) | rep6((t >> 5) & 63) << 8 | rep5(t >> 11) << 16 | 0xFF000000u;
    if (format == 1)
        return rep5(t & 31) | rep5((t >> 5) & 31) << 8 | rep5((t >> 10) & 31) << 16 |
               ((t >> 15) ? 0xFF000000u : 0);
    return (t & 15) * 17 | ((t >> 4) & 15) * 17 << 8 | ((t >> 8) & 15) * 17 << 16 |
           (t >> 12) * 17 << 24;
}

TEST_F(TextureDecode, EverySixteenBitValueWidensAlikeInWideAndNarrowRows) {
    // 65536 texels as 256 rows of 256 (eight at a time) and once more in rows of 7 (one by one).
    std::vector<u8> bytes(65536 * 2);
    // Texel t holds the value t, so a texel's position is also its expected input.
    for (u32 t = 0; t < 65536; ++t)
        bytes[2 * t] = static_cast<u8>(t), bytes[2 * t + 1] = static_cast<u8>(t >> 8);
    put(kTexAddr, bytes);
    for (u32 format = 0; format < 3; ++format) {
        const std::vector<u32> wide = decode(format, 256, 256, 256);
        for (u32 t = 0; t < 65536; ++t)
            ASSERT_EQ(wide[t], widen16(format, t)) << format << " " << t;
        // The buffer width stays 8 while 7 texels are decoded, so row y starts at value 8y and the
        // eighth texel of each row is skipped. A width below eight never fills a group of eight.
        const std::vector<u32> narrow = decode(format, 8, 7, 64);
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 7; ++x) ASSERT_EQ(narrow[y * 7 + x], widen16(format, y * 8 + x));
    }
}

TEST_F(TextureDecode, PaletteEntriesPastTheLoadedBytesReadAsZero) {
    // Two entries, 8 bytes in all. Index 1 is the last one loaded; index 5 would start at byte 20
    // and must give 0 instead of reading past the vector.
    const std::vector<u8> pal = le32({0x11111111, 0x22222222});
    put(kTexAddr, {0x01, 0x05});
    const PaletteSource palette{clutRegister(3, 0, 0xff, 0), pal.data(), pal.size()};
    EXPECT_EQ(decode(5, 16, 2, 1, false, palette), (std::vector<u32>{0x22222222, 0}));
}

TEST_F(TextureDecode, RowsAreBufferWidthApartAndWidthMayExceedIt) {
    // RGBA8888, buffer width 4, width 8: each row reads 8 texels starting 16 bytes apart.
    std::vector<u32> words(64);
    for (u32 i = 0; i < words.size(); ++i) words[i] = i;
    std::vector<u8> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    put(kTexAddr, bytes);
    // The second row starts at word 4, not 8, so its first half repeats the second half of the
    // first row.
    const std::vector<u32> out = decode(3, 4, 8, 2);
    EXPECT_EQ(out, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The layout the GE reads: blocks of 16 bytes x 8 rows, block after block, band after band.
std::vector<u8> swizzle(const std::vector<u8>& linear, size_t rowBytes, size_t rows) {
    // rowBytes must be a multiple of 16 and rows a multiple of 8; anything left over would stay
    // zero in the result. With 32-byte rows, output byte 16 comes from linear byte 32, the second
    // row of the first block, and output byte 128 from linear byte 16, where the second block
    // begins.
    std::vector<u8> out(linear.size());
    size_t o = 0;
    for (size_t band = 0; band < rows / 8; ++band)
        for (size_t block = 0; block < rowBytes / 16; ++block)
            for (size_t k = 0; k < 8; ++k, o += 16)
                std::memcpy(&out[o], &linear[(band * 8 + k) * rowBytes + block * 16], 16);
    return out;
}

// The same image is decoded from its linear and its swizzled layout, and the results must match.
// The CLUT8 case has a buffer twice as wide as the texture, so whole blocks have to be stepped
// over and not drawn.
TEST_F(TextureDecode, SwizzledLevelsDecodeLikeTheirLinearImage) {
    struct Case {
        u32 format;
        int bufferWidth, width, height;
    };
    const std::vector<u8> pal = indexPalette32();
    const PaletteSource palette{clutRegister(3, 0, 0xff, 0), pal.data(), pal.size()};
    for (const Case& c :
         {Case{3, 8, 8, 16}, Case{0, 16, 16, 8}, Case{4, 64, 64, 24}, Case{5, 32, 16, 8}}) {
        SCOPED_TRACE(c.format);
        const size_t rowBytes =
            static_cast<size_t>(c.bufferWidth) * kt2rt::gpu::texelBits(c.format) / 8;
        std::vector<u8> linear(rowBytes * static_cast<size_t>(c.height));
        // i x 7 alone would repeat every 256 bytes; i / 13 breaks that up, so a block fetched from
        // the wrong place shows.
        for (size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<u8>(i * 7 + i / 13);
        put(kTexAddr, linear);
        // Decoded before the swizzled bytes overwrite the same address.
        const std::vector<u32> expected =
            decode(c.format, c.bufferWidth, c.width, c.height, false, palette);
        put(kTexAddr, swizzle(linear, rowBytes, static_cast<size_t>(c.height)));
        EXPECT_EQ(decode(c.format, c.bufferWidth, c.width, c.height, true, palette), expected);
    }
}

TEST_F(TextureDecode, SwizzledLevelOfFourRowsUsesHalfABand) {
    // RGB565, buffer width 8 (16-byte rows): one block holds rows 0-7; rows 4-7 are not shown.
    std::vector<u8> block(128);
    for (size_t row = 0; row < 8; ++row) {
        // Row 3, the last visible one, gets its own colour to prove that the rows inside the block
        // are counted correctly.
        const std::vector<u8> texels = le16({static_cast<u16>(row == 3 ? 0x001f : 0xffff)});
        for (size_t x = 0; x < 8; ++x) std::memcpy(&block[row * 16 + x * 2], texels.data(), 2);
    }
    put(kTexAddr, block);
    // The output has room for four rows, so writing the whole band of eight would run past its
    // end.
    const std::vector<u32> out = decode(0, 8, 8, 4, true);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(out[0 * 8 + x], 0xFFFFFFFFu);
        EXPECT_EQ(out[3 * 8 + x], 0xFF0000FFu);
    }
}

TEST_F(TextureDecode, DxtBlocksDecodeToTheirColours) {
    // c0 = pure red 0xf800, c1 = pure blue 0x001f; indices of row y are all y.
    const std::vector<u8> colour = {0x00, 0x55, 0xaa, 0xff, 0x00, 0xf8, 0x1f, 0x00};
    // DXT colours keep red in the high bits, the reverse of the 565 texture format, and their five
    // bits are shifted up without repetition: 31 becomes 0xF8, not 0xFF.
    const u32 red = 0xFF0000F8, blue = 0xFFF80000;
    // Per channel with truncation: 2 x 248 / 3 = 165 = 0xA5 and 248 / 3 = 82 = 0x52.
    const u32 c2 = 0xFF5200A5, c3 = 0xFFA50052; // (2 c0 + c1) / 3 and (c0 + 2 c1) / 3 per channel
    {
        SCOPED_TRACE("DXT1 four colours");
        put(kTexAddr, colour);
        const std::vector<u32> out = decode(8, 4, 4, 4);
        EXPECT_EQ(out, (std::vector<u32>{red, red, red, red, blue, blue, blue, blue, c2, c2, c2, c2,
                                         c3, c3, c3, c3}));
    }
    {
        SCOPED_TRACE("DXT1 three colours when c0 <= c1");
        // The two colours are equal, which already selects the three-colour mode, where index 3
        // means transparent.
        put(kTexAddr, {0x00, 0x55, 0xaa, 0xff, 0x1f, 0x00, 0x1f, 0x00});
        const std::vector<u32> out = decode(8, 4, 4, 4);
        EXPECT_EQ(out[0], blue);
        EXPECT_EQ(out[8], blue); // (c0 + c1) / 2 of equal colours
        EXPECT_EQ(out[12], 0u);  // transparent black
    }
    {
        SCOPED_TRACE("DXT3 alpha nibbles");
        std::vector<u8> block = colour;
        // Alpha follows the colour part of the block, one 16-bit word per row with the first texel
        // in the low nibble. A nibble n becomes n x 16, so 15 gives 240 and full opacity is not
        // reached.
        const std::vector<u8> alpha = le16({0xF210, 0, 0, 0});
        block.insert(block.end(), alpha.begin(), alpha.end());
        put(kTexAddr, block);
        const std::vector<u32> out = decode(9, 4, 4, 4);
        EXPECT_EQ(out[0] >> 24, 0u);
        EXPECT_EQ(out[1] >> 24, 16u);
        EXPECT_EQ(out[2] >> 24, 32u);
        EXPECT_EQ(out[3] >> 24, 240u);
        EXPECT_EQ(out[3] & 0xffffff, red & 0xffffff);
        EXPECT_EQ(out[12], c3 & 0x00ffffff); // four-colour mode always, alpha 0 here
    }
    // DXT5: texel (x, 0) and (x, 1) take indices 0..7 in order (3 bits each, 12 bits per row).
    const u64 indices = 0 | (1 << 3) | (2 << 6) | (3 << 9) | (4ull << 12) | (5ull << 15) |
                        (6ull << 18) | (7ull << 21);
    struct Dxt5Case {
        u8 a0, a1;
        std::vector<u32> alphas;
    };
    // When a0 > a1, six values lie between them in sevenths, rounded down: (6 x 200 + 100) / 7 =
    // 185. Otherwise there are four in fifths, (4 x 100 + 200) / 5 = 120, and the last two indices
    // mean 0 and 255.
    for (const Dxt5Case& c : {Dxt5Case{200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},
                              Dxt5Case{100, 200, {100, 200, 120, 140, 160, 180, 0, 255}}}) {
        SCOPED_TRACE(c.a0);
        std::vector<u8> block = colour;
        // The 48 index bits come before the two end values here, low byte first.
        for (int i = 0; i < 6; ++i) block.push_back(static_cast<u8>(indices >> (8 * i)));
        block.push_back(c.a0);
        block.push_back(c.a1);
        put(kTexAddr, block);
        const std::vector<u32> out = decode(10, 4, 4, 4);
        std::vector<u32> alphas;
        // The first eight texels, rows 0 and 1, hold one of each index.
        for (int i = 0; i < 8; ++i) alphas.push_back(out[static_cast<size_t>(i)] >> 24);
        EXPECT_EQ(alphas, c.alphas);
    }
}

// A block always decodes to 4 x 4 texels, but the output here has room for two, so the rest must
// be cut off.
TEST_F(TextureDecode, DxtLevelSmallerThanABlockWritesOnlyItsTexels) {
    put(kTexAddr, {0, 0, 0, 0, 0x00, 0xf8, 0x1f, 0x00});
    EXPECT_EQ(decode(8, 32, 2, 1), (std::vector<u32>{0xFF0000F8, 0xFF0000F8}));
}

TEST_F(TextureDecode, DataRunningPastTheEndOfRamReadsZeros) {
    // 64 bytes of RGBA8888 from 16 bytes before the end: 4 texels, then zeros.
    std::vector<u8> bytes(16, 0x77);
    put(kRamEnd - 16, bytes);
    std::memset(kt2rt::guestPointer(kRamEnd), 0x55, 64); // host bytes behind RAM must not show
    std::vector<u32> expected(16, 0);
    for (int i = 0; i < 4; ++i) expected[static_cast<size_t>(i)] = 0x77777777;
    EXPECT_EQ(decode(3, 4, 4, 4, false, {}, kRamEnd - 16), expected);
    // A level that fits but whose last row is read wider than the buffer width.
    std::memset(kt2rt::guestPointer(kRamEnd - 64), 0x11, 64);
    // Rows start 16 bytes apart, so row 3 begins in the last 16 bytes of RAM: its first four
    // texels are real and the other four lie past the end.
    const std::vector<u32> wide = decode(3, 4, 8, 4, false, {}, kRamEnd - 64);
    EXPECT_EQ(wide[3 * 8 + 3], 0x11111111u);
    EXPECT_EQ(wide[3 * 8 + 4], 0u);
    // 0x100 is outside guest memory altogether, so every texel reads as zero.
    EXPECT_EQ(decode(3, 4, 2, 2, false, {}, 0x00000100), (std::vector<u32>(4, 0)));
}

TEST_F(TextureDecode, ExtremeRegistersStayInsideOutputAndMemory) {
    // Every format at the largest sizes and buffer widths, swizzled or not, at the edge of RAM and of
    // VRAM; the output is exactly width x height (AddressSanitizer guards it).
    const std::vector<u8> pal = indexPalette32();
    // The palette register 0xffffff sets shift, mask and start to their highest values, which
    // drives the entry number to its limit as well.
    for (u32 format = 0; format < kt2rt::gpu::kTextureFormatCount; ++format) {
        for (u32 tbw : {0u, 1u, 0x7ffu}) {
            // The first two addresses leave 4 and 100 bytes before the end of their region, so
            // nearly the whole level lies outside it.
            for (u32 address : {kRamEnd - 4, 0x04800000u - 100, kTexAddr}) {
                for (bool swizzled : {false, true}) {
                    const int bw = kt2rt::gpu::textureBufferWidth(format, tbw);
                    const std::vector<u32> out =
                        decode(format, bw, 512, 512, swizzled, {0xffffff, pal.data(), pal.size()},
                               address);
                    ASSERT_EQ(out.size(), 512u * 512u);
                }
            }
        }
    }
}

TEST(TextureGeometry, LevelsFollowTheRegisters) {
    TextureRegisters regs;
    regs.tpf = 4; // CLUT4
    regs.tbp[0] = 0x123456;
    // The address joins both registers: 0x123456 loses its low four bits and 9 goes on top, giving
    // 0x09123450.
    regs.tbw[0] = 0x90000;  // address bits 24-27 = 9, buffer width 0
    // 2^10 is asked for on each side, but a level is held to 512.
    regs.tsize[0] = 0x0a0a; // 1024 x 1024 asked
    kt2rt::gpu::TextureLevel level = kt2rt::gpu::textureLevel(regs, 0);
    EXPECT_EQ(level.address, 0x09123450u);
    EXPECT_EQ(level.width, 512);
    EXPECT_EQ(level.height, 512);
    // A row cannot be shorter than 16 bytes, which is 32 texels at 4 bits, so a width of 0 becomes
    // 32.
    EXPECT_EQ(level.bufferWidth, 32);
    EXPECT_EQ(level.byteSize, 32u * 512 / 2);
    regs.tpf = 0;
    regs.tbw[0] = 100;
    // Rows are whole multiples of 16 bytes, or 8 texels at 16 bits, so 100 is rounded down to 96.
    EXPECT_EQ(kt2rt::gpu::textureLevel(regs, 0).bufferWidth, 96);
    regs.tpf = 8;
    regs.tbw[7] = 10; // DXT keeps its width; blocks round up
    // There are eight levels, so 9 is taken as 7 and reads tbw[7].
    level = kt2rt::gpu::textureLevel(regs, 9);
    EXPECT_EQ(level.width, 4); // level 7: 512 >> 7
    // A buffer width of 10 needs 3 blocks across, and one row of blocks covers the height; each
    // DXT1 block has 8 bytes.
    EXPECT_EQ(level.byteSize, 3u * 1 * 8);
    regs.tsize[0] = 0x0302;
    // The size is derived from level 0, not read from tsize[3]: 8 rows >> 3 leaves 1.
    EXPECT_EQ(kt2rt::gpu::textureLevel(regs, 3).height, 1);
    const int bits[] = {16, 16, 16, 32, 4, 8, 16, 32, 4, 8, 8};
    for (u32 f = 0; f < 11; ++f) EXPECT_EQ(kt2rt::gpu::texelBits(f), bits[f]);
}

// The count is the number of levels in front of the first unusable one, so a bad level 3 gives 3
// and a zero address at level 2 gives 2.
TEST(TextureGeometry, MipmapCountStopsAtTheFirstLevelThatDoesNotHalve) {
    TextureRegisters regs;
    regs.tpf = 3;
    regs.tsize[0] = 0x0506; // 64 x 32
    for (int i = 1; i < 8; ++i) {
        regs.tbp[i] = 0x100000 * static_cast<u32>(i);
        // Log2 of the width in the low byte and of the height above it, both stopping at 0, so
        // that levels 6 and 7 are 1 x 1.
        regs.tsize[i] = static_cast<u32>(std::max(6 - i, 0) | (std::max(5 - i, 0) << 8));
    }
    // The highest level number sits at bit 16, so 5 stands for six levels.
    regs.tmode = 5 << 16;
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 1); // not a mipmapping filter
    regs.tflt = 4;
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 6);
    regs.tmode = 0;
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 1);
    regs.tmode = 7 << 16;
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 8); // 1x1 levels keep halving as max(.., 1)
    regs.tsize[3] = 0x0202;                            // level 3 is 8 x 4, not 4 x 4
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 3);
    regs.tsize[3] = 0x0303; // nor 8 x 8: the right width with the wrong height
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 3);
    // Puts level 3 back to 8 x 4, so that the zero address below is the only thing wrong.
    regs.tsize[3] = 0x0203;
    regs.tbp[2] = 0;
    EXPECT_EQ(kt2rt::gpu::textureLevelCount(regs), 2);
}

// Flips one bit in each byte in turn and puts it back, so every comparison is against the same
// base image. Level 1 shows 2 texels per row but occupies 4, and the unseen bytes count towards
// the hash too.
TEST_F(TextureDecode, ContentHashChangesWithAnyByteOfAnyLevel) {
    TextureRegisters regs;
    regs.tpf = 3;
    regs.tsize[0] = 0x0202; // 4 x 4, 64 bytes; level 1 2 x 2 at buffer width 4, 32 bytes
    regs.tbp[0] = kTexAddr & 0xffffff;
    regs.tbp[1] = (kTexAddr + 0x1000) & 0xffffff;
    regs.tbw[0] = regs.tbw[1] = 4 | ((kTexAddr >> 8) & 0xf0000);
    std::memset(kt2rt::guestPointer(kTexAddr), 0, 0x2000);
    const u64 base = kt2rt::gpu::textureContentHash(regs, 2);
    // The bytes of both levels are zero, so the hash must also reflect how many levels were read.
    EXPECT_NE(base, kt2rt::gpu::textureContentHash(regs, 1));
    for (u32 level : {0u, 1u}) {
        const u32 bytes = level == 0 ? 64 : 32;
        for (u32 i = 0; i < bytes; ++i) {
            u8* p = kt2rt::guestPointer(kTexAddr + level * 0x1000 + i);
            *p ^= 0x01;
            EXPECT_NE(kt2rt::gpu::textureContentHash(regs, 2), base)
                << "level " << level << " byte " << i;
            *p ^= 0x01;
        }
    }
    *kt2rt::guestPointer(kTexAddr + 64) = 1; // outside level 0
    EXPECT_EQ(kt2rt::gpu::textureContentHash(regs, 2), base);
}

// The stored words carry the command in the top byte; the copies must hold the 24-bit argument
// alone. Registers 0xA3, 0xAB and 0xBB are the level 3 members of their groups, which shows that
// the level index is added correctly.
TEST_F(TextureDecode, RegistersAndPaletteComeFromTheGeState) {
    kt2rt::gpu::GeState& ge = kt2rt::gpu::geState();
    kt2rt::gpu::resetGeState();
    ge.registers[0xA3] = (0xA3u << 24) | 0x123450;
    ge.registers[0xAB] = (0xABu << 24) | 0x90040;
    ge.registers[0xBB] = (0xBBu << 24) | 0x0405;
    ge.registers[0xC3] = (0xC3u << 24) | 5;
    ge.registers[0xC5] = (0xC5u << 24) | 0x02ff03;
    ge.registers[0xC6] = (0xC6u << 24) | 6;
    ge.clut[1] = 0x77;
    ge.clutBytes = 64;
    const TextureRegisters regs = kt2rt::gpu::textureRegisters(ge);
    EXPECT_EQ(regs.tbp[3], 0x123450u);
    EXPECT_EQ(regs.tbw[3], 0x90040u);
    EXPECT_EQ(regs.tsize[3], 0x0405u);
    EXPECT_EQ(regs.tpf, 5u);
    EXPECT_EQ(regs.clut, 0x02ff03u);
    EXPECT_EQ(regs.tflt, 6u);
    const PaletteSource palette = kt2rt::gpu::paletteSource(ge);
    EXPECT_EQ(palette.clutRegister, 0x02ff03u);
    EXPECT_EQ(palette.bytes[1], 0x77);
    EXPECT_EQ(palette.length, 64u);
    // The GE state is shared by the whole process, so it is reset for the tests that follow.
    kt2rt::gpu::resetGeState();
}

} // namespace

/*
 * Draws tiny glyphs into a guest picture buffer with blitGlyph and compares the bytes. A test
 * describes the target in an Image, writeRecord lays that out as the guest record at kRecord, and
 * blitGlyph reads the record and adds the glyph's coverage to the buffer it names. As drawing adds
 * to what is there, the buffer has to be cleared before each independent case. The tests cover
 * pixel formats, positions, clipping, saturation, and records or buffers at or beyond the edge of
 * guest memory.
 */
#include "runtime/utility/glyph_blit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/utility/host_fonts.h"

namespace {

using kt2rt::utility::blitGlyph;
using kt2rt::utility::HostGlyph;

constexpr u32 kRecord = 0x08800000;
constexpr u32 kBuffer = 0x08801000;
constexpr u32 kWatched = 512; // bytes from the buffer's start that must hold only what is expected
constexpr u32 kRamEnd = 0x0A000000;

u8* guest(u32 address) { return kt2rt::guestPointer(address); }

void put32(u32 address, u32 v) { std::memcpy(guest(address), &v, 4); }
void put16(u32 address, u16 v) { std::memcpy(guest(address), &v, 2); }

struct Image {
    u32 format;
    // Positions count 64ths of a pixel. An xPos of 160 is 2.5 pixels, so a full dot is shared by
    // bytes 2 and 3 as 128 and 127. At -64, -64 the bar loses its first row and column, and its
    // last two pixels land at 0 and 1.
    s32 xPos, yPos;
    // bytesPerLine is both the distance between rows and a limit on each row. With 5 bytes and 3
    // per pixel, one pixel fits, and the next row starts at byte 5.
    u16 width, height, bytesPerLine;
    u32 buffer = kBuffer;
};

// The record is 24 bytes long: three words, four halfwords and the buffer address at offset 20.
void writeRecord(const Image& image) {
    put32(kRecord, image.format);
    put32(kRecord + 4, static_cast<u32>(image.xPos));
    put32(kRecord + 8, static_cast<u32>(image.yPos));
    put16(kRecord + 12, image.width);
    put16(kRecord + 14, image.height);
    put16(kRecord + 16, image.bytesPerLine);
    put16(kRecord + 18, 0);
    put32(kRecord + 20, image.buffer);
}

// Coverage holds one value from 0 to 15 per pixel, row after row, so the list needs width * height
// entries.
HostGlyph glyphOf(s32 width, s32 height, std::vector<u8> coverage) {
    HostGlyph g;
    g.width = width;
    g.height = height;
    g.advance = width;
    g.coverage = std::move(coverage);
    return g;
}

const HostGlyph kDot = glyphOf(1, 1, {15});
const HostGlyph kBar = glyphOf(3, 2, {15, 8, 1, 4, 15, 15}); // two rows of three

class GlyphBlit : public testing::Test {
protected:
    void SetUp() override {
        kt2test::requireGuestMemory();
        std::memset(guest(kBuffer), 0, kWatched);
    }
};

TEST_F(GlyphBlit, FormatsPositionsAndClipping) {
    struct Case {
        const char* name;
        Image image;
        const HostGlyph* glyph;
        // In these cases -1 in all four means no clipping, while a width of 0 hides everything. An
        // origin of -5 counts as 0 without shortening the size, so a 1 by 1 clip still shows the
        // first pixel.
        s32 clipX, clipY, clipWidth, clipHeight;
        // For the bar in 4-bit low-first form, coverage 15, 8, 1 packs into 0x8F and 0x01, and the
        // second row follows 8 bytes later. In 8-bit form each value is multiplied by 17, so 8
        // becomes 136.
        std::map<u32, u8> expected; // buffer offset -> byte; every other watched byte stays 0
    };
    // clang-format off
    const Case cases[] = {
        {"8-bit, half a pixel right", {2, 160, 0, 16, 4, 16}, &kDot, -1, -1, -1, -1,
         {{2, 128}, {3, 127}}},
        {"8-bit, whole pixels, second row", {2, 64, 64, 16, 4, 16}, &kDot, -1, -1, -1, -1,
         {{17, 255}}},
        {"4-bit low first: even x in the low nibble", {0, 4 * 64, 0, 16, 4, 8}, &kDot, -1, -1, -1,
         -1, {{2, 0x0F}}},
        {"4-bit low first: odd x in the high nibble", {0, 5 * 64, 0, 16, 4, 8}, &kDot, -1, -1, -1,
         -1, {{2, 0xF0}}},
        {"4-bit high first: even x in the high nibble", {1, 4 * 64, 0, 16, 4, 8}, &kDot, -1, -1,
         -1, -1, {{2, 0xF0}}},
        {"4-bit high first: odd x in the low nibble", {1, 5 * 64, 0, 16, 4, 8}, &kDot, -1, -1, -1,
         -1, {{2, 0x0F}}},
        {"4-bit keeps the coverage as it is", {0, 0, 0, 16, 4, 8}, &kBar, -1, -1, -1, -1,
         {{0, 0x8F}, {1, 0x01}, {8, 0xF4}, {9, 0x0F}}},
        {"24-bit writes all three bytes", {3, 64, 0, 16, 4, 48}, &kDot, -1, -1, -1, -1,
         {{3, 255}, {4, 255}, {5, 255}}},
        {"32-bit writes all four bytes", {4, 64, 0, 16, 4, 64}, &kDot, -1, -1, -1, -1,
         {{4, 255}, {5, 255}, {6, 255}, {7, 255}}},
        {"8-bit scales coverage by 17", {2, 0, 0, 16, 4, 16}, &kBar, -1, -1, -1, -1,
         {{0, 255}, {1, 136}, {2, 17}, {16, 68}, {17, 255}, {18, 255}}},
        {"unknown format draws nothing", {5, 0, 0, 16, 4, 16}, &kDot, -1, -1, -1, -1, {}},
        {"clip width 0 draws nothing", {2, 0, 0, 16, 4, 16}, &kBar, 0, 0, 0, 4, {}},
        {"clip rectangle cuts columns and rows", {2, 0, 0, 16, 4, 16}, &kBar, 1, 1, 1, 8,
         {{17, 255}}},
        {"negative clip origin counts as 0", {2, 0, 0, 16, 4, 16}, &kBar, -5, -5, 1, 1,
         {{0, 255}}},
        {"buffer width and height cut the glyph", {2, 2 * 64, 64, 3, 2, 16}, &kBar, -1, -1, -1,
         -1, {{18, 255}}},
        {"pen left of the buffer", {2, -64, -64, 16, 4, 16}, &kBar, -1, -1, -1, -1,
         {{0, 255}, {1, 255}}},
        {"a short line keeps each row to its own bytes", {2, 0, 0, 16, 4, 2}, &kBar, -1, -1, -1,
         -1, {{0, 255}, {1, 136}, {2, 68}, {3, 255}}},
        {"24-bit pixel that does not fit the line is skipped", {3, 0, 0, 16, 4, 5}, &kBar, -1, -1,
         -1, -1, {{0, 255}, {1, 255}, {2, 255}, {5, 68}, {6, 68}, {7, 68}}},
        {"no bytes per line draws nothing", {2, 0, 0, 16, 4, 0}, &kBar, -1, -1, -1, -1, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(guest(kBuffer), 0, kWatched);
        writeRecord(c.image);
        blitGlyph(kRecord, c.glyph, c.clipX, c.clipY, c.clipWidth, c.clipHeight);
        // Checking the whole window also catches bytes written beside the glyph.
        for (u32 i = 0; i < kWatched; ++i) {
            const auto want = c.expected.find(i);
            EXPECT_EQ(guest(kBuffer)[i], want == c.expected.end() ? 0 : want->second)
                << "offset " << i;
        }
    }
}

TEST_F(GlyphBlit, DrawingAddsAndSaturates) {
    const HostGlyph half = glyphOf(1, 1, {8});
    struct Case {
        u32 format;
        u16 bytesPerLine;
        // In 8 bits 136 + 136 = 272 stops at 255; in 4 bits 8 + 8 = 16 stops at 15. The whole byte
        // is compared, so a carry into the neighbouring nibble would show.
        u8 once, twice, thrice;
    };
    const Case cases[] = {
        {2, 16, 136, 255, 255},
        {0, 8, 8, 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::memset(guest(kBuffer), 0, kWatched);
        writeRecord({c.format, 0, 0, 16, 4, c.bytesPerLine});
        const u8 seen[] = {c.once, c.twice, c.thrice};
        // The buffer is not cleared between these draws, since the sum is what is tested.
        for (u8 want : seen) {
            blitGlyph(kRecord, &half, -1, -1, -1, -1);
            EXPECT_EQ(guest(kBuffer)[0] & 0xFF, want);
        }
    }
}

TEST_F(GlyphBlit, NeverWritesOutsideGuestMemory) {
    // The glyph's second row runs past the end of RAM: the pixels inside are drawn, the one
    // beyond is not (the host block goes on there, so the test can look).
    const u32 buffer = kRamEnd - 18;
    // The second row starts at offset 16, so its third pixel falls at 18, exactly on kRamEnd. The
    // clearing reaches 6 bytes past the end so that this pixel starts at 0.
    std::memset(guest(buffer), 0, 24);
    writeRecord({2, 0, 0, 16, 4, 16, buffer});
    blitGlyph(kRecord, &kBar, -1, -1, -1, -1);
    EXPECT_EQ(guest(buffer)[0], 255);
    EXPECT_EQ(guest(buffer)[16], 68);
    EXPECT_EQ(guest(buffer)[17], 255);
    EXPECT_EQ(guest(kRamEnd)[0], 0);

    // A buffer outside every region, and a record that is not guest memory, draw nothing.
    writeRecord({2, 0, 0, 16, 4, 16, 0x00000100});
    // This call and the next two have no expectation of their own; they pass by returning. The
    // record at kRamEnd - 8 starts inside RAM, but its 24 bytes run past the end.
    blitGlyph(kRecord, &kBar, -1, -1, -1, -1);
    blitGlyph(kRamEnd - 8, &kBar, -1, -1, -1, -1);
    blitGlyph(kRecord, nullptr, -1, -1, -1, -1);
    const HostGlyph blank = glyphOf(0, 0, {});
    std::memset(guest(kBuffer), 0, kWatched);
    // The record still names the address outside guest memory, so it is written again for the
    // empty glyph to have a real buffer.
    writeRecord({2, 0, 0, 16, 4, 16});
    blitGlyph(kRecord, &blank, -1, -1, -1, -1);
    EXPECT_EQ(guest(kBuffer)[0], 0);
}

} // namespace

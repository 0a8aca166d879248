#include "runtime/gpu/presentation.h"
#include "runtime/gpu/render_target.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kt2rt::gpu::PictureRect;
using kt2rt::gpu::placePicture;

TEST(Presentation, AspectPlacesThePicture) {
    struct Case {
        int aspect, winW, winH;
        PictureRect rect;
    };
    // clang-format off
    const Case cases[] = {
        {0, 1920, 1080, {7, 0, 1906, 1080}},
        {0, 480, 272, {0, 0, 480, 272}},
        {0, 1000, 1000, {0, 216, 1000, 567}},
        {2, 1920, 1080, {240, 132, 1440, 816}}, // 4x would be 1920 x 1088: too high
        {2, 300, 200, {-90, -36, 480, 272}},    // smaller than the PSP: still 1x
        {1, 1920, 1080, {0, 0, 1920, 1080}},
        {7, 800, 600, {0, 0, 800, 600}},        // unknown values stretch
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(placePicture(c.aspect, c.winW, c.winH), c.rect)
            << c.aspect << " " << c.winW << "x" << c.winH;
    }
}

// Guest framebuffers without a render target are shown through this conversion.
TEST(Presentation, GuestPixelsOfEachFormatWidenToRgba) {
    struct Case {
        u32 format;
        std::vector<u8> pixel; // one little-endian PSP pixel
        u32 rgba;              // R in the low byte
    };
    // clang-format off
    const Case cases[] = {
        {0, {0x1F, 0x00}, 0x000000FF},             // 5650 red
        {0, {0xE0, 0x07}, 0x0000FF00},             // green, six bits
        {0, {0x00, 0xF8}, 0x00FF0000},             // blue
        {0, {0x10, 0x84}, 0x00848284},             // r 16, g 32, b 16
        {1, {0xE0, 0x83}, 0xFF00FF00},             // 5551 green with the alpha bit
        {1, {0x00, 0x7C}, 0x00FF0000},
        {2, {0x0F, 0xF0}, 0xFF0000FF},             // 4444 red, alpha nibble 15
        {2, {0x80, 0x0F}, 0x00FF8800},
        {3, {0x12, 0x34, 0x56, 0x78}, 0x78563412}, // 8888 copied
    };
    // clang-format on
    for (const Case& c : cases) {
        // Two rows 512 pixels apart, 480 converted from each.
        std::vector<u8> rows;
        for (int x = 0; x < 2 * 512; ++x) rows.insert(rows.end(), c.pixel.begin(), c.pixel.end());
        std::vector<u32> out(2 * kt2rt::gpu::kPspWidth + 1, 0xDEADBEEF);
        kt2rt::gpu::convertGuestPixels(rows.data(), 512, c.format, kt2rt::gpu::kPspWidth, 2,
                                       out.data());
        EXPECT_EQ(out[0], c.rgba) << "format " << c.format;
        EXPECT_EQ(out[2 * 480 - 1], c.rgba);
        EXPECT_EQ(out[2 * 480], 0xDEADBEEFu) << "nothing written past the rows";
    }
}

} // namespace

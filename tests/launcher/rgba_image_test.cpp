/*
 * Exercises resizeImage and fitSquare on small images built in memory. filled makes the one-colour
 * sources and, for flat images, the expected result as well, while opaqueBox reduces a square to
 * the rectangle its picture covers, so that placement compares as four numbers. Pixels are four
 * bytes with alpha last, stored row by row.
 */
#include "launcher/rgba_image.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

// pixel needs four bytes, since i % 4 indexes it.
kt2l::RgbaImage filled(int width, int height, Bytes pixel) {
    kt2l::RgbaImage image{width, height, Bytes(std::size_t(width * height) * 4)};
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = pixel[i % 4];
    return image;
}

// The box of pixels with any alpha: left, top, width, height.
std::array<int, 4> opaqueBox(const kt2l::RgbaImage& image) {
    // The box starts inside out, so the first pixel with alpha sets all four edges; with none, a
    // 16 x 16 image gives {16, 16, -16, -16}.
    int left = image.width, top = image.height, right = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.rgba[(y * image.width + x) * 4 + 3] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {left, top, right - left + 1, bottom - top + 1};
}

TEST(ResizeImage, SameSizeIsAnExactCopy) {
    kt2l::RgbaImage image{3, 2, {}};
    // The largest value is 23 * 11 = 253, so no byte wraps and all 24 differ.
    for (int i = 0; i < 24; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 11));
    kt2l::RgbaImage copy = kt2l::resizeImage(image, 3, 2);
    EXPECT_EQ(copy.rgba, image.rgba);
}

TEST(ResizeImage, SizesThatGiveTheEmptyImage) {
    kt2l::RgbaImage good = filled(4, 4, {1, 2, 3, 4});
    // 4 x 4 pixels need 64 bytes; this is one short.
    kt2l::RgbaImage shortBytes{4, 4, Bytes(63)};
    struct Case {
        const char* name;
        const kt2l::RgbaImage& source;
        int w, h;
    } cases[] = {{"empty source", kt2l::RgbaImage{}, 4, 4},
                 {"bytes do not match the size", shortBytes, 2, 2},
                 {"width 0", good, 0, 4},
                 {"negative height", good, 4, -1}};
    for (const Case& c : cases) {
        kt2l::RgbaImage out = kt2l::resizeImage(c.source, c.w, c.h);
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_TRUE(out.rgba.empty()) << c.name;
    }
}

TEST(ResizeImage, FlatAndTransparentImagesStaySo) {
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {64, 64}, {2, 50}}) {
        // The source has colour under its zero alpha, and the result must drop that too.
        kt2l::RgbaImage clear = kt2l::resizeImage(filled(16, 8, {200, 100, 50, 0}), w, h);
        ASSERT_EQ(clear.rgba.size(), std::size_t(w * h * 4));
        EXPECT_TRUE(
            std::all_of(clear.rgba.begin(), clear.rgba.end(), [](auto b) { return b == 0; }))
            << w << "x" << h;
        kt2l::RgbaImage flat = kt2l::resizeImage(filled(16, 8, {200, 100, 50, 255}), w, h);
        EXPECT_EQ(flat.rgba, filled(w, h, {200, 100, 50, 255}).rgba) << w << "x" << h;
    }
}

// From 8 to 3 columns the middle pixel spans source columns 2.67 to 5.33, across the edge at 4.
// Averaging without weighing by alpha would let green in and darken the red.
TEST(ResizeImage, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half transparent green.
    kt2l::RgbaImage image{8, 8, {}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            Bytes px = x < 4 ? Bytes{255, 0, 0, 255} : Bytes{0, 255, 0, 0};
            image.rgba.insert(image.rgba.end(), px.begin(), px.end());
        }
    for (auto [w, h] : {std::pair{3, 3}, {13, 5}}) {
        kt2l::RgbaImage out = kt2l::resizeImage(image, w, h);
        for (std::size_t p = 0; p < out.rgba.size(); p += 4) {
            EXPECT_EQ(out.rgba[p + 1], 0) << "pixel " << p / 4;
            if (out.rgba[p + 3] != 0) {
                EXPECT_EQ(out.rgba[p], 255);
            }
        }
    }
}

// The margin comes off both sides: 64 * (1 - 2 * 0.03) = 60.16 gives 60 wide and, at 2:1, 30 high,
// starting at (64 - 60) / 2 = 2 and (64 - 30) / 2 = 17. The 1 x 1 case is enlarged to 45, and of
// the 3 pixels left over 1 goes before it and 2 after.
TEST(FitSquare, CentresTheScaledImage) {
    struct Case {
        int w, h, side;
        double margin;
        std::array<int, 4> box;
        // clang-format off
    } cases[] = {
        {200, 100, 64, 0.03, {2, 17, 60, 30}},
        {10, 40, 16, 0.0, {6, 0, 4, 16}},
        {1, 1, 48, 0.03, {1, 1, 45, 45}},
        {1000, 1, 32, 0.0, {0, 15, 32, 1}},  // at least one pixel high
        {30, 30, 16, -0.5, {0, 0, 16, 16}},  // a negative margin stays inside the square
    };
    // clang-format on
    for (const Case& c : cases) {
        kt2l::RgbaImage square =
            kt2l::fitSquare(filled(c.w, c.h, {9, 8, 7, 255}), c.side, c.margin);
        ASSERT_EQ(square.width, c.side);
        ASSERT_EQ(square.height, c.side);
        ASSERT_EQ(square.rgba.size(), std::size_t(c.side * c.side * 4));
        EXPECT_EQ(opaqueBox(square), c.box) << c.w << "x" << c.h << " in " << c.side;
    }
}

TEST(FitSquare, EmptySourceGivesATransparentSquare) {
    kt2l::RgbaImage square = kt2l::fitSquare(kt2l::RgbaImage{}, 16, 0.03);
    EXPECT_EQ(square.width, 16);
    EXPECT_EQ(square.rgba, Bytes(16 * 16 * 4, 0));
    EXPECT_TRUE(kt2l::fitSquare(filled(2, 2, {1, 1, 1, 1}), 0, 0.0).empty());
}

} // namespace

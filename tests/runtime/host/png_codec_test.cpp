/*
 * Checks the PNG decoder and encoder against each other and against files that the test support
 * code builds itself, so a mistake shared by both sides cannot cancel out. Good files must give
 * back their exact pixels; bad ones must be refused with the outputs untouched.
 */
#include "runtime/host/png_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/stored_png.h"

namespace {

using kt2rt::host::decodePng;
using kt2rt::host::encodePng;

// Every byte of every pixel differs, so a swapped channel, a flipped row or a lost alpha shows.
std::vector<u8> pattern(int width, int height) {
    std::vector<u8> rgba(static_cast<size_t>(width) * height * 4);
    // 29 is odd, so the values repeat only after 256 bytes; the largest image here, 8x8 with 4
    // bytes per pixel, just fits without a repeat.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<u8>(i * 29 + 7);
    return rgba;
}

TEST(HostPng, KnownFilesDecodeToTheirExactPixelsAndEncodingRoundTrips) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {17, 2}}) {
        const std::vector<u8> pixels = pattern(w, h);
        std::vector<u8> rgba;
        int width = 0, height = 0;
        const std::vector<u8> known = kt3test::storedPng(w, h, pixels.data());
        ASSERT_TRUE(decodePng(known.data(), known.size(), 64, rgba, width, height))
            << w << "x" << h;
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_EQ(rgba, pixels) << "decoding " << w << "x" << h;

        std::vector<u8> png;
        ASSERT_TRUE(encodePng(pixels.data(), w, h, png));
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png[1], 'P');
        rgba.clear();
        ASSERT_TRUE(decodePng(png.data(), png.size(), 64, rgba, width, height));
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_EQ(rgba, pixels) << "encoding " << w << "x" << h;
    }
}

TEST(HostPng, BadInputFailsAndLeavesTheOutputs) {
    const std::vector<u8> pixels = pattern(8, 8);
    const std::vector<u8> good = kt3test::storedPng(8, 8, pixels.data());
    auto withSize = [&](u32 width, u32 height) {
        // Rewrites the size in the header of a good file: width at byte 16 and height at byte 20,
        // both big-endian.
        std::vector<u8> png = good;
        for (int i = 0; i < 4; ++i) {
            png[16 + i] = static_cast<u8>(width >> (24 - 8 * i));
            png[20 + i] = static_cast<u8>(height >> (24 - 8 * i));
        }
        // The checksum covers the 4-byte chunk type and 13 bytes of header data, 17 in all.
        // Without a new one the file would be refused for its checksum and the size checks would
        // go untested.
        const u32 crc = kt3test::crc32(&png[12], 17);
        for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<u8>(crc >> (24 - 8 * i));
        return png;
    };
    const struct {
        const char* name;
        std::vector<u8> png;
        int maxSide;
    } cases[] = {
        {"empty", {}, 64},
        {"no PNG", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 64},
        {"cut in the pixel data", std::vector<u8>(good.begin(), good.begin() + 80), 64},
        {"pixel data short of the header's size", withSize(9, 8), 64},
        {"wider than allowed", withSize(65, 8), 64},
        {"taller than allowed", withSize(8, 65), 64},
        // Refused on its header, before a gigabyte of pixels is allocated for it.
        {"more rows than the file could inflate to", withSize(16384, 16384), 16384},
    };
    for (const auto& c : cases) {
        // Recognisable start values show whether a failed decode wrote to an output before it gave
        // up.
        std::vector<u8> rgba{1, 2, 3};
        int width = -1, height = -1;
        EXPECT_FALSE(decodePng(c.png.data(), c.png.size(), c.maxSide, rgba, width, height))
            << c.name;
        EXPECT_EQ(rgba, (std::vector<u8>{1, 2, 3})) << c.name;
        EXPECT_EQ(width, -1) << c.name;
        EXPECT_EQ(height, -1) << c.name;
    }

    std::vector<u8> png{9};
    EXPECT_FALSE(encodePng(pixels.data(), 0, 8, png));
    EXPECT_FALSE(encodePng(pixels.data(), 8, -1, png));
    EXPECT_FALSE(encodePng(nullptr, 8, 8, png));
    // The encoder keeps the same rule: a zero or negative side or null pixels leave the output
    // vector alone.
    EXPECT_EQ(png, std::vector<u8>{9});
}

} // namespace

#include "runtime/gpu/texture_upscaler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kt2rt::gpu::upscaleTexture;

constexpr u32 kWhite = 0xFFFFFFFF;
constexpr u32 kBlack = 0xFF000000;

std::vector<u32> upscale(const std::vector<u32>& source, int width, int height, int factor) {
    const int f = factor < 1 ? 1 : factor;
    // Exactly the output size: AddressSanitizer catches a write past it, the sentinel a gap.
    std::vector<u32> out(static_cast<size_t>(width * f) * static_cast<size_t>(height * f),
                         0x12345678);
    upscaleTexture(source.data(), width, height, factor, out.data());
    return out;
}

TEST(TextureUpscaler, FactorOneOrLessCopies) {
    const std::vector<u32> source = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(upscale(source, 3, 2, 1), source);
    EXPECT_EQ(upscale(source, 3, 2, 0), source);
}

TEST(TextureUpscaler, FlatImagesStayFlatAndFillTheExactSize) {
    for (u32 colour : {kWhite, 0x80336699u, 0x00000000u}) {
        for (int factor : {2, 3, 4}) {
            for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}}) {
                const std::vector<u32> out =
                    upscale(std::vector<u32>(static_cast<size_t>(w * h), colour), w, h, factor);
                EXPECT_EQ(out, std::vector<u32>(out.size(), colour))
                    << factor << " " << w << "x" << h;
            }
        }
    }
}

TEST(TextureUpscaler, IsolatedPixelStaysASquare) {
    std::vector<u32> source(9, kWhite);
    source[4] = kBlack;
    const std::vector<u32> out = upscale(source, 3, 3, 2);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(out[static_cast<size_t>(y * 6 + x)],
                      (x / 2 == 1 && y / 2 == 1) ? kBlack : kWhite)
                << x << "," << y;
}

// An 8 x 8 image split by the anti-diagonal: black where x + y < 8, else the other colour.
std::vector<u32> diagonal(u32 other) {
    std::vector<u32> image(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image[static_cast<size_t>(y * 8 + x)] = x + y < 8 ? kBlack : other;
    return image;
}

TEST(TextureUpscaler, DiagonalEdgeIsSmoothedWithoutBleeding) {
    for (u32 other : {kWhite, 0x00FFFFFFu}) { // also an edge that is only in alpha and colour
        for (int n : {2, 3, 4}) {
            SCOPED_TRACE(n);
            const std::vector<u32> out = upscale(diagonal(other), 8, 8, n);
            const int size = 8 * n;
            int changed = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const u32 texel = out[static_cast<size_t>(y * size + x)];
                    const int sx = x / n, sy = y / n;
                    const u32 own = sx + sy < 8 ? kBlack : other;
                    if (sx + sy < 7 || sx + sy > 8) {
                        // Only the two rows of pixels that touch the edge change.
                        ASSERT_EQ(texel, own) << x << "," << y;
                        continue;
                    }
                    if (texel != own) ++changed;
                    // Along the edge a texel moves only towards the other side's colour.
                    const u32 opposite = own == kBlack ? other : kBlack;
                    for (int shift = 0; shift < 32; shift += 8) {
                        const int c = static_cast<int>((own >> shift) & 0xff);
                        const int o = static_cast<int>((opposite >> shift) & 0xff);
                        const int t = static_cast<int>((texel >> shift) & 0xff);
                        EXPECT_TRUE((t >= c && t <= o) || (t <= c && t >= o)) << x << "," << y;
                    }
                }
            }
            // The staircase is blended, and at factor 4 the outermost texel of a step's corner
            // lies far enough beyond the 45-degree line to take the other side's colour fully.
            EXPECT_GT(changed, 0);
            if (n == 4) {
                EXPECT_EQ(out[static_cast<size_t>((4 * n + 3) * size + 3 * n + 3)],
                          other);                                                    // black (3, 4)
                EXPECT_EQ(out[static_cast<size_t>((4 * n) * size + 4 * n)], kBlack); // other (4, 4)
            }
        }
    }
}

} // namespace

// Texture decoding and upscaling speed: megapixels per second for a swizzled CLUT4 and a
// swizzled RGBA8888 level of 512 x 512 (each beside its linear layout), and for the upscaler at
// factor 2 on a 256 x 256 image with edges.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/texture_decode.h"
#include "runtime/gpu/texture_upscaler.h"

namespace {

constexpr u32 kAddress = 0x08800000;

// The clock is checked after each run, so the last run counts in full and at least one is timed,
// however slow. For example, 1000 runs of 262144 pixels in 0.5 s give 524.3 megapixels per second.
template <typename F>
double megapixelsPerSecond(double pixelsPerRun, F&& run) {
    run(); // warm the scratch buffers
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        run();
        ++runs;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.5);
    return pixelsPerRun * runs / seconds / 1e6;
}

} // namespace

int main() {
    if (!kt2rt::reserveGuestMemory()) {
        std::fprintf(stderr, "no guest memory\n");
        return 1;
    }
    u8* mem = kt2rt::guestPointer(kAddress);
    // The product wraps at 32 bits before the shift keeps its top byte, so i = 1 gives 0x9E. The 1
    // << 20 bytes are exactly 512 x 512 pixels of four bytes; the CLUT4 level reads only the first
    // 131072.
    for (u32 i = 0; i < 1u << 20; ++i) mem[i] = static_cast<u8>(i * 2654435761u >> 24);
    std::vector<u8> palette(64);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<u8>(i * 37);
    const kt2rt::gpu::PaletteSource clut{3 | (0xff << 8), palette.data(), palette.size()};
    std::vector<u32> out(512 * 512);
    const double pixels = 512.0 * 512.0;

    std::printf("texture decode, 512 x 512 levels (megapixels per second)\n");
    for (u32 format : {4u, 3u}) {
        const char* name = format == 4 ? "CLUT4" : "RGBA8888";
        double mps[2];
        for (bool swizzled : {false, true}) {
            // The bool is the index: 0 holds the linear rate and 1 the swizzled one. Both layouts
            // decode the same bytes, so the pictures differ but the amount of work asked for does
            // not.
            mps[swizzled] = megapixelsPerSecond(pixels, [&] {
                kt2rt::gpu::decodeTexture(format, kAddress, 512, 512, 512, swizzled, clut,
                                          out.data());
            });
        }
        std::printf("  %-9s swizzled %8.1f   linear %8.1f   swizzled/linear %.2f\n", name, mps[1],
                    mps[0], mps[1] / mps[0]);
    }

    // A picture with flat areas and diagonal edges, as game textures have.
    std::vector<u32> image(256 * 256);
    // Diagonal stripes 24 pixels wide, with some 32-pixel tiles tinted by the XOR, which leaves
    // the top byte at 0xFF. Pixel (0, 0) becomes 0xFFD0D0D0 and pixel (24, 0) becomes 0xFF1070F0.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image[static_cast<size_t>(y * 256 + x)] =
                ((x + y) / 24 % 2 ? 0xFF2040C0u : 0xFFE0E0E0u) ^
                ((x / 32 + y / 32) % 3 == 0 ? 0x00303030u : 0u);
    std::vector<u32> scaled(512 * 512);
    double upscale[3];
    for (int factor = 2; factor <= 4; ++factor) {
        // Sized before the timing starts, so no allocation is measured; factor 3 needs 768 x 768
        // pixels.
        scaled.resize(static_cast<size_t>(256 * factor) * static_cast<size_t>(256 * factor));
        // The rate counts source pixels: factor 4 writes 16 pixels for each one counted and factor
        // 2 writes 4, so an equal cost per written pixel would show as a ratio of 0.25.
        upscale[factor - 2] = megapixelsPerSecond(256.0 * 256.0, [&] {
            kt2rt::gpu::upscaleTexture(image.data(), 256, 256, factor, scaled.data());
        });
    }
    std::printf("texture upscale, 256 x 256 source (source megapixels per second)\n");
    std::printf("  factor 2 %8.2f   factor 3 %8.2f   factor 4 %8.2f   factor 4/factor 2 %.2f\n",
                upscale[0], upscale[1], upscale[2], upscale[2] / upscale[0]);
    return 0;
}

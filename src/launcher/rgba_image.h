// The launcher's one image type and the resizing it needs for icons and the GUI. Stateless; every
// function may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace kt2l {

// Rows top to bottom, 4 bytes per pixel (red, green, blue, alpha), straight alpha. Width or height
// 0 with no bytes is the empty image.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    bool empty() const { return width <= 0 || height <= 0; }
    // Positive sides and exactly width x height x 4 bytes; the image functions treat any other
    // record as empty rather than read past its bytes.
    bool valid() const;
};

// Scales with a cubic filter on premultiplied pixels, so transparent pixels lend no colour.
// An invalid source or a side below 1 gives the empty image; the same size gives a copy.
RgbaImage resizeImage(const RgbaImage& source, int width, int height);

// The source scaled to fit, centred, in a transparent side x side square, leaving margin x side
// free on each edge.
RgbaImage fitSquare(const RgbaImage& source, int side, double margin);

} // namespace kt2l

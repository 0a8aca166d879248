// A frame dump of a game probed in PSP pixels: the 480 x 272 picture at 16:9 in the middle of the
// window (the Aspect default). Shared by the tests that look at what a recompiled game showed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>

#include "launcher/rgba_image.h"

namespace kt3test {

struct PspPicture {
    const kt2l::RgbaImage& frame;
    int left = 0, top = 0, w = 0, h = 0;

    explicit PspPicture(const kt2l::RgbaImage& f) : frame(f) {
        w = f.width;
        h = static_cast<int>(f.width * 272.0 / 480.0 + 0.5);
        if (h > f.height) {
            h = f.height;
            w = static_cast<int>(f.height * 480.0 / 272.0 + 0.5);
        }
        left = (f.width - w) / 2;
        top = (f.height - h) / 2;
    }
    // The colour at PSP pixel (x, y), 0 <= x < 480 and 0 <= y < 272.
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i =
            4 * (static_cast<std::size_t>(top + y * h / 272) * frame.width + left + x * w / 480);
        return {frame.rgba[i], frame.rgba[i + 1], frame.rgba[i + 2]};
    }
    bool near(int x, int y, std::array<int, 3> colour, int tolerance) const {
        const std::array<int, 3> c = at(x, y);
        for (int k = 0; k < 3; ++k)
            if (std::abs(c[k] - colour[k]) > tolerance) return false;
        return true;
    }
    bool cornersAre(std::array<int, 3> colour, int tolerance) const {
        return near(4, 4, colour, tolerance) && near(475, 4, colour, tolerance) &&
               near(4, 267, colour, tolerance) && near(475, 267, colour, tolerance);
    }
};

} // namespace kt3test

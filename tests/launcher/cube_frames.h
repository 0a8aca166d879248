// What a frame dump of the demo disc's cube scene shows, probed in PSP pixels: whether the
// corners hold the cleared background, whether the cube covers the middle, how many probes show
// each colour of its checkerboard texture and how bright it is. Shared by the demo game's test
// and the tool that checks the Windows game's dumps.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "launcher/rgba_image.h"

namespace kt3test {

struct CubeFrame {
    bool cleared = false;        // all four corners show the background
    bool middleCovered = false;  // the middle does not
    int orange = 0;
    int blue = 0;
    int covered = 0;
    double brightness = 0;       // mean of the covered probes
};

inline CubeFrame probeCubeFrame(const kt2l::RgbaImage& frame) {
    const std::array<int, 3> background = {0x18, 0x28, 0x40};
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) <= 3 && std::abs(a[1] - b[1]) <= 3 && std::abs(a[2] - b[2]) <= 3;
    };
    // The 480 x 272 picture at 16:9 in the middle of the window (the Aspect default).
    int w = frame.width, h = static_cast<int>(frame.width * 272.0 / 480.0 + 0.5);
    if (h > frame.height) {
        h = frame.height;
        w = static_cast<int>(frame.height * 480.0 / 272.0 + 0.5);
    }
    const int left = (frame.width - w) / 2, top = (frame.height - h) / 2;
    auto at = [&](int x, int y) {
        const size_t i = 4 * (static_cast<size_t>(top + y * h / 272) * frame.width + left + x * w / 480);
        return std::array<int, 3>{frame.rgba[i], frame.rgba[i + 1], frame.rgba[i + 2]};
    };
    CubeFrame f;
    f.cleared = true;
    for (auto [x, y] : {std::pair{4, 4}, {475, 4}, {4, 267}, {475, 267}}) f.cleared = f.cleared && near(at(x, y), background);
    if (!f.cleared) return f;
    f.middleCovered = !near(at(240, 136), background);
    double sum = 0;
    for (int y = 40; y < 232; y += 4) {
        for (int x = 140; x < 340; x += 4) {
            const auto c = at(x, y);
            if (near(c, background)) continue;
            ++f.covered;
            sum += c[0] + c[1] + c[2];
            f.orange += c[0] > c[2] + 40;
            f.blue += c[2] > c[0] + 40;
        }
    }
    if (f.covered > 0) f.brightness = sum / f.covered;
    return f;
}

} // namespace kt3test

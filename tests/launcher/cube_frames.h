// What a frame dump of the demo disc's cube scene shows, probed in PSP pixels: whether the
// corners hold the cleared background, whether the cube covers the middle, how many probes show
// each colour of its checkerboard texture and how bright it is. Shared by the demo game's test
// and the tool that checks the Windows game's dumps.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "launcher/psp_picture.h"
#include "launcher/rgba_image.h"

namespace kt3test {

struct CubeFrame {
    bool cleared = false;       // all four corners show the background
    bool middleCovered = false; // the middle does not
    int orange = 0;
    int blue = 0;
    int covered = 0;
    double brightness = 0; // mean of the covered probes
};

inline CubeFrame probeCubeFrame(const kt2l::RgbaImage& frame) {
    const std::array<int, 3> background = {0x18, 0x28, 0x40};
    const PspPicture picture(frame);
    auto near = [&](int x, int y) { return picture.near(x, y, background, 3); };
    CubeFrame f;
    f.cleared = picture.cornersAre(background, 3);
    if (!f.cleared) return f;
    f.middleCovered = !near(240, 136);
    double sum = 0;
    for (int y = 40; y < 232; y += 4) {
        for (int x = 140; x < 340; x += 4) {
            if (near(x, y)) continue;
            const auto c = picture.at(x, y);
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

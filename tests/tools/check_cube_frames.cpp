// Checks a folder of the demo game's frame dumps (one every tenth frame) the way the demo game's
// test does: the frames with the cleared background in the corners show the cube, lit and
// textured, at five of them at least, and its brightness changes as it turns. For games built
// and played elsewhere (the Windows game under wine). Exit code 0 when they do.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/cube_frames.h"
#include "launcher/png_codec.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <frame dump folder>\n", argv[0]);
        return 2;
    }
    std::vector<double> brightness;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
        const std::string png = kt3test::readFileBytes(entry.path());
        kt2l::RgbaImage frame;
        std::string error;
        if (!kt2l::decodePng(png.data(), png.size(), frame, &error)) {
            std::fprintf(stderr, "%s: %s\n", entry.path().c_str(), error.c_str());
            return 1;
        }
        const kt3test::CubeFrame cube = kt3test::probeCubeFrame(frame);
        if (!cube.cleared) continue;
        if (!cube.middleCovered || cube.orange <= 100 || cube.blue <= 100) {
            std::fprintf(stderr, "%s: no lit, textured cube (orange %d, blue %d)\n",
                         entry.path().c_str(), cube.orange, cube.blue);
            return 1;
        }
        brightness.push_back(cube.brightness);
    }
    if (brightness.size() < 5) {
        std::fprintf(stderr, "%zu frames of the cube in %s, not 5\n", brightness.size(), argv[1]);
        return 1;
    }
    const auto [darkest, brightest] = std::minmax_element(brightness.begin(), brightness.end());
    if (*brightest <= 1.25 * *darkest) {
        std::fprintf(stderr, "the cube's brightness stays between %.1f and %.1f\n", *darkest,
                     *brightest);
        return 1;
    }
    std::printf("%zu frames show the cube, brightness %.1f to %.1f\n", brightness.size(), *darkest,
                *brightest);
    return 0;
}

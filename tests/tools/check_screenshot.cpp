// Checks a screenshot of the launcher's window made elsewhere (the Windows launcher under wine):
// it has the given size and is not blank, that is it holds many colours, no one colour covers
// nearly all of it, and bright text stands on the dark look. Exit code 0 when it is so.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher/png_codec.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <png> <width> <height>\n", argv[0]);
        return 2;
    }
    const std::string bytes = kt3test::readFileBytes(argv[1]);
    kt2l::RgbaImage image;
    std::string error;
    if (!kt2l::decodePng(bytes.data(), bytes.size(), image, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (image.width != std::atoi(argv[2]) || image.height != std::atoi(argv[3])) {
        std::fprintf(stderr, "%s: %dx%d, not %sx%s\n", argv[1], image.width, image.height, argv[2],
                     argv[3]);
        return 1;
    }
    std::map<unsigned, std::size_t> colours;
    std::size_t bright = 0;
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char* p = &image.rgba[i * 4];
        ++colours[unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]];
        if (p[0] * 299 + p[1] * 587 + p[2] * 114 > 200 * 1000) ++bright;
    }
    std::size_t most = 0;
    for (const auto& [colour, count] : colours) most = count > most ? count : most;
    const bool ok = colours.size() >= 256 && most * 10 < pixels * 9 && bright * 1000 >= pixels * 2;
    std::printf("%s: %zu colours, the commonest on %.1f%%, %.2f%% bright\n", argv[1],
                colours.size(), 100.0 * double(most) / double(pixels),
                100.0 * double(bright) / double(pixels));
    return ok ? 0 : 1;
}

// Lays the demo program out as a disc image of the supported game: PARAM.SFO with the disc id
// the launcher accepts, the program as the decrypted executable PSP_GAME/SYSDIR/EBOOT.OLD and its
// music, PSP_GAME/USRDIR/TUNE.AT3: a steady ATRAC3plus tone of 344.5 Hz (a quarter of the lowest
// band), mono, 16 frames long. With --icon the disc also carries an ICON0.PNG, as a real disc
// does, so that a build of it goes through the icon stage (the Windows game links it as its
// resource).
//   kt3_make_demo_disc <program.prx> <disc.iso> [--icon]
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "runtime/media/atrac3plus/atrac3plus_frames.h"
#include "support/at3_file_writer.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

namespace {

std::vector<std::uint8_t> demoMusic() {
    kt3test::At3Layout layout;
    layout.channels = 1;
    layout.frameBytes = static_cast<int>(kt3test::kTestFrameBytes);
    layout.frames = 16;
    std::vector<kt3test::RiffChunk> chunks = kt3test::at3Chunks(layout);
    kt3test::RiffChunk& data = chunks.back();
    const std::vector<std::uint8_t> frame = kt3test::toneFrame(256, 40, 0);
    for (int f = 0; f < layout.frames; ++f)
        std::copy(frame.begin(), frame.end(),
                  data.body.begin() + static_cast<long>(f) * layout.frameBytes);
    return kt3test::riffFile(chunks);
}

// A 144x80 picture (the size of a PSP disc icon): a dark field with a light square in the middle.
std::vector<std::uint8_t> iconPng() {
    constexpr int kWidth = 144, kHeight = 80;
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 44 && x < 100 && y >= 12 && y < 68;
            std::uint8_t* p = &pixels[(y * kWidth + x) * 4];
            p[0] = inside ? 230 : 30;
            p[1] = inside ? 200 : 40;
            p[2] = inside ? 60 : 90;
            p[3] = 255;
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot encode the icon");
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot encode the icon");
    png.resize(size);
    return png;
}

} // namespace

int main(int argc, char** argv) {
    const bool withIcon = argc == 4 && std::strcmp(argv[3], "--icon") == 0;
    if (argc != 3 && !withIcon) {
        std::fprintf(stderr, "usage: %s <program.prx> <disc.iso> [--icon]\n", argv[0]);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        std::vector<std::uint8_t> program;
        if (in)
            program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in || program.empty()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
            return 1;
        }
        kt3test::IsoWriter iso("KT3_DEMO");
        iso.addFile("PSP_GAME/PARAM.SFO",
                    kt3test::makeDiscParamSfo("ULJQ40417", "KT3 Recompiled Demo"));
        if (withIcon) iso.addFile("PSP_GAME/ICON0.PNG", iconPng());
        iso.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", std::move(program));
        iso.addFile("PSP_GAME/USRDIR/TUNE.AT3", demoMusic());
        // Written beside the target and renamed, so a failed run never leaves half an image.
        const std::filesystem::path target = argv[2];
        const std::filesystem::path temp = target.string() + ".tmp";
        iso.build().write(temp);
        std::filesystem::rename(temp, target);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}

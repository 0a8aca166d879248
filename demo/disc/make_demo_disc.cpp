// Lays the demo program out as a disc image of the supported game: PARAM.SFO with the disc id
// the launcher accepts, the program as the decrypted executable PSP_GAME/SYSDIR/EBOOT.OLD and its
// music, PSP_GAME/USRDIR/TUNE.AT3: a steady ATRAC3plus tone of 344.5 Hz (a quarter of the lowest
// band), mono, 16 frames long.
//   kt3_make_demo_disc <program.prx> <disc.iso>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        std::copy(frame.begin(), frame.end(), data.body.begin() + static_cast<long>(f) * layout.frameBytes);
    return kt3test::riffFile(chunks);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <program.prx> <disc.iso>\n", argv[0]);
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
        iso.addFile("PSP_GAME/PARAM.SFO", kt3test::makeDiscParamSfo("ULJQ40417", "KT3 Recompiled Demo"));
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

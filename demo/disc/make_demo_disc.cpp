// Lays the demo program out as a disc image of the supported game: PARAM.SFO with the disc id
// the launcher accepts and the program as the decrypted executable PSP_GAME/SYSDIR/EBOOT.OLD.
//   kt3_make_demo_disc <program.prx> <disc.iso>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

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

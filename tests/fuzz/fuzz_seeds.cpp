// Writes the starting corpus of each fuzz target, made by the test-support writers:
//   fuzz_seeds <folder>   ->  <folder>/<target>/seed-<n>
// A new target adds its row to kSeedSets (a target without a row starts from nothing).
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kt3test;

using Seeds = std::vector<std::vector<std::uint8_t>>;

// The image from sector 16 on: the ISO target supplies the system area itself.
std::vector<std::uint8_t> fromDescriptor(const IsoLayout& layout) {
    return std::vector<std::uint8_t>(layout.bytes.begin() + kIsoPvdOffset, layout.bytes.end());
}

Seeds isoSeeds() {
    Seeds seeds;
    IsoWriter disc("KESTRADA3");
    disc.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo("ULJQ40417", "Kestrada III"));
    disc.addFile("PSP_GAME/SYSDIR/EBOOT.BIN", std::string(100, 'E'));
    disc.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", "\x7F" "ELF");
    disc.addFile("README.", "r");
    seeds.push_back(fromDescriptor(disc.build()));

    IsoWriter tree;
    tree.addFile("A/B/C", "abc");
    tree.addDirectoryLink("A/B/UP", "A");
    tree.addDirectoryLink("A/ROOT", "");
    tree.addFile("EMPTY", "");
    seeds.push_back(fromDescriptor(tree.build()));
    return seeds;
}

Seeds sfoSeeds() {
    return {
        makeDiscParamSfo("ULJQ40417", "Kestrada III"),
        ParamSfoWriter().build(),
        ParamSfoWriter().addInt("PARENTAL_LEVEL", 1).addRaw("B", ParamSfoWriter::kBinary, {1, 0}).build(),
    };
}

const struct {
    const char* target;
    Seeds (*make)();
} kSeedSets[] = {
    {"iso_image_fuzz", isoSeeds},
    {"param_sfo_fuzz", sfoSeeds},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 1;
    }
    for (const auto& set : kSeedSets) {
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / set.target;
        std::filesystem::create_directories(dir);
        const Seeds seeds = set.make();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
            if (!out) {
                std::fprintf(stderr, "fuzz_seeds: could not write %s\n", dir.c_str());
                return 1;
            }
        }
    }
    return 0;
}

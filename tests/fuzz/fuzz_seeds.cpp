// Writes the starting corpus of each fuzz target, made by the test-support writers:
//   fuzz_seeds <folder>   ->  <folder>/<target>/seed-<n>
// A new target adds its row to kSeedSets (a target without a row starts from nothing).
#include "runtime/host/game_settings.h"
#include "support/at3_file_writer.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"
#include "support/psp_elf_writer.h"
#include "support/psmf_writer.h"

#include <png.h>

#include <cstdio>
#include <cstring>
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
    disc.addFile("PSP_GAME/SYSDIR/EBOOT.OLD", "\x7F"
                                              "ELF");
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
        ParamSfoWriter()
            .addInt("PARENTAL_LEVEL", 1)
            .addRaw("B", ParamSfoWriter::kBinary, {1, 0})
            .build(),
    };
}

// A small module with code relocations, an import and exports: as a PRX, as a fixed ELF,
// without section headers and behind a "~SCE" header.
Seeds elfSeeds() {
    using namespace psp_elf;
    auto module = [](uint16_t type, bool sections) {
        std::vector<uint8_t> code;
        for (uint32_t w : {0x3C040001u, 0x24849000u, 0x0C000004u, 0x03E00008u, 0u, 0x03E00008u, 0u})
            put32(code, code.size(), w);
        ModuleInfo info;
        info.name = "seed";
        info.imports.push_back({"IoFileMgrForUser", 0x4001, 0x0009, 0x14, {0x109F50BC}, {}, 0});
        info.exports.push_back(
            {"", 0, 0x8000, {{kNidModuleStart, 0x0C}}, {{kNidModuleInfo, 0x20}}, 4});
        const uint32_t tablesAt = 0x20;
        code.resize(tablesAt);
        const ModuleTables tables = layoutModuleTables(info, tablesAt);
        code.insert(code.end(), tables.bytes.begin(), tables.bytes.end());
        std::vector<Relocation> relocations = {{0, 5, 0, 0}, {4, 6, 0, 0}, {8, 4, 0, 0}};
        for (uint32_t p : tables.pointers) relocations.push_back({tablesAt + p, 2, 0, 0});
        Image image;
        image.type = type;
        image.entry = 0x0C;
        image.programs.push_back({kPtLoad, 0, 0, 5, 0x100, code});
        image.programs.push_back({kPtPspRelocations, 0, 0, 0, 0, relocationBytes(relocations)});
        image.programs[0].paddr = programDataOffset(image, 0) + tablesAt;
        image.sections = {
            {".text", kShtProgbits, kShfAlloc | kShfExec, 0, 0, 0, tablesAt, {}},
            {".rodata.sceModuleInfo", kShtProgbits, kShfAlloc, tablesAt, 0, tablesAt, 52, {}}};
        image.sectionHeaders = sections;
        return write(image);
    };
    std::vector<uint8_t> sce(64, 0);
    sce[0] = '~', sce[1] = 'S', sce[2] = 'C', sce[3] = 'E', sce[4] = 64;
    const std::vector<uint8_t> prx = module(kTypePrx, true);
    sce.insert(sce.end(), prx.begin(), prx.end());
    return {prx, module(kTypeExec, true), module(kTypePrx, false), sce};
}

// A channel byte (0 mono, 1 stereo), then a frame: the end marker alone, an empty mono unit, a
// stereo unit of 32 quantisation units with small word lengths, and a unit with tones.
Seeds atracSeeds() {
    std::vector<std::uint8_t> wide = {1, 0x27, 0xC0, 0x24, 0x92, 0x49, 0x24};
    wide.resize(600, 0x5A);
    std::vector<std::uint8_t> tones = {0, 0x00, 0x00, 0x00, 0x18, 0x40};
    tones.resize(200, 0);
    return {{0, 0x60}, {0, 0x00, 0x00, 0x00, 0x00, 0x00}, wide, tones};
}

// A movie header followed by its packs: video units with stamps split across packs, audio units
// behind a partial one, and the program end code.
Seeds psmfSeeds() {
    PsmfHeaderFields fields;
    fields.streams = {{0xE0, 0x00, 30, 17}, {0xBD, 0x00}};
    const Bytes video = concat({makeNal(9), makeNal(7), makeNal(8), makeNal(5, true, 2500),
                                makeNal(9), makeNal(1, true, 300), makeNal(1, false, 40)});
    std::vector<Bytes> packets = splitPes(0xE0, video, 1200, 93003, 90000);
    packets.push_back(makeAudioPes(
        0, 20, concat({Bytes(20, 0x0F), makeAtracUnit(0x2F), makeAtracUnit(0x2F)}), 90000));
    Bytes movie = makePsmfHeader(fields);
    for (const Bytes& pack : makePacks(packets, true))
        movie.insert(movie.end(), pack.begin(), pack.end());
    return {movie};
}

// AT3+ files with a short fact, a long fact and a loop, and an ATRAC3 file.
Seeds at3Seeds() {
    At3Layout plain;
    plain.frames = 2;
    At3Layout looped = plain;
    looped.factSize = 12;
    looped.loop = true;
    looped.loopStart = 100;
    looped.loopEnd = 3000;
    At3Layout atrac3 = plain;
    atrac3.atrac3 = true;
    atrac3.channels = 1;
    return {at3File(plain), at3File(looped), at3File(atrac3)};
}

// PNG files written by libpng: 8-bit RGBA, grey with alpha, 16-bit colour and a palette image,
// each a few pixels large.
Seeds pngSeeds() {
    auto png = [](int width, int height, png_uint_32 format) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(width);
        image.height = png_uint_32(height);
        image.format = format;
        const bool palette = (format & PNG_FORMAT_FLAG_COLORMAP) != 0;
        image.colormap_entries = palette ? 4 : 0;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(palette ? i & 3 : i * 37 + i / 7);
        std::vector<std::uint8_t> colormap(palette ? PNG_IMAGE_COLORMAP_SIZE(image) : 0);
        for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = std::uint8_t(255 - 40 * i);
        png_alloc_size_t size = 0;
        const void* map = colormap.empty() ? nullptr : colormap.data();
        if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map))
            return std::vector<std::uint8_t>{};
        std::vector<std::uint8_t> out(size);
        if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, map))
            return std::vector<std::uint8_t>{};
        out.resize(size);
        return out;
    };
    return {png(1, 1, PNG_FORMAT_RGBA), png(6, 4, PNG_FORMAT_RGBA), png(5, 3, PNG_FORMAT_GA),
            png(3, 3, PNG_FORMAT_LINEAR_RGB), png(7, 2, PNG_FORMAT_RGB_COLORMAP)};
}

// The game settings as written, with keys; a launcher.ini as the launcher writes it; and a
// hand-edited mix of both with comments, odd sections, blanks, a byte-order mark and bad values.
Seeds settingsSeeds() {
    GameSettings game;
    game.keys["Cross"] = "X,Return";
    game.keys["Start"] = "Space";
    auto bytes = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    return {
        bytes(game.canonicalText()),
        bytes(
            "; KT3 Recompiled launcher - your choices (UTF-8)\r\nIsoPath=/home/p/disc.iso\r\nJobs=4\r\n"
            "LogOpen=0\r\nOutDir=/home/p/KT3\r\n"),
        bytes(
            "\xEF\xBB\xBF[Display]\n  WindowWidth = 99999 ; too wide\nVSync=yes\n#c\n[Audio]\nLatencyMs=-5\n"
            "[Keys]\nA = B;C\n[x\nJobs=-12\nIsoPath= a b \nLogOpen=false\n")};
}

// Display lists, each the start of main RAM with its data behind it: textured, indexed triangles
// and sprites in through mode with a 4-bit palette loaded, a bounding box and its jump, a call
// and return, a signal handler call, a Bezier patch and a spline in transformed mode, matrix
// uploads, a block transfer into video RAM, then FINISH and END.
Seeds displayListSeeds() {
    constexpr std::uint32_t kVertices = 0x400, kIndices = 0x600, kTexture = 0x800, kClut = 0x900,
                            kPatch = 0xA00, kCallee = 0x300;
    std::vector<std::uint8_t> image(0xE00, 0);
    auto word = [&](std::uint32_t at, std::uint32_t w) {
        for (int i = 0; i < 4; ++i) image[at + i] = std::uint8_t(w >> (8 * i));
    };
    auto cmd = [](std::uint32_t c, std::uint32_t a = 0) { return c << 24 | (a & 0xFFFFFF); };
    // Through mode, 16-bit uv, 8888 colour, 16-bit position, 16-bit indices.
    const std::uint32_t throughType = 1u << 23 | 2 | 7 << 2 | 2 << 7 | 2 << 11;
    // Transformed mode, float position only.
    const std::uint32_t patchType = 3 << 7;
    std::vector<std::uint32_t> list = {cmd(0x10, 0x080000),
                                       cmd(0x12, throughType),
                                       cmd(0x01, kVertices),
                                       cmd(0x02, kIndices),
                                       cmd(0x1E, 1),
                                       cmd(0xC3, 4),
                                       cmd(0xA0, kTexture),
                                       cmd(0xA8, 0x08 << 16 | 32),
                                       cmd(0xB8, 0x0505),
                                       cmd(0xB0, kClut),
                                       cmd(0xB1, 0x08 << 16),
                                       cmd(0xC5, 0xFF << 8 | 3),
                                       cmd(0xC4, 2),
                                       cmd(0xCB),
                                       cmd(0x04, 3 << 16 | 6),
                                       cmd(0x04, 6 << 16 | 2),
                                       cmd(0x07, 4),
                                       cmd(0x09, 0x000100),
                                       cmd(0x0A, kCallee),
                                       cmd(0x0E, 1 << 16 | 7),
                                       cmd(0x0C),
                                       cmd(0x12, patchType),
                                       cmd(0x01, kPatch),
                                       cmd(0x36, 0x0404),
                                       cmd(0x37, 0),
                                       cmd(0x05, 0x0404),
                                       cmd(0x01, kPatch),
                                       cmd(0x06, 3 << 16 | 0x0404),
                                       cmd(0x3A, 0),
                                       cmd(0x3B, 0x3F8000),
                                       cmd(0x3E, 0),
                                       cmd(0x3F, 0x3F8000),
                                       cmd(0xB2, kTexture),
                                       cmd(0xB3, 0x08 << 16 | 64),
                                       cmd(0xB4, 0),
                                       cmd(0xB5, 0x04 << 16 | 64),
                                       cmd(0xEB, 0),
                                       cmd(0xEC, 2 << 10 | 2),
                                       cmd(0xEE, 15 | 7 << 10),
                                       cmd(0xEA, 0),
                                       cmd(0x0F),
                                       cmd(0x0C)};
    for (std::size_t i = 0; i < list.size(); ++i) word(std::uint32_t(4 * i), list[i]);
    word(kCallee, cmd(0x04, 4 << 16 | 3));
    word(kCallee + 4, cmd(0x0B));
    // Six vertices of 12 bytes: u, v, colour, x, y, z.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t at = kVertices + 12 * i;
        word(at, (i * 5) | (i * 3) << 16);
        word(at + 4, 0xFF000000u | i * 0x203040);
        word(at + 8, (40 * i) | (30 * (i % 3)) << 16);
    }
    for (std::uint32_t i = 0; i < 8; ++i) word(kIndices + 2 * i, (i % 6) | ((i + 1) % 6) << 16);
    for (std::uint32_t i = 0; i < 32 * 32 / 8; ++i) word(kTexture + 4 * i, 0x76543210u + i);
    for (std::uint32_t i = 0; i < 16; ++i) word(kClut + 4 * i, 0xFF000000u | i * 0x111111);
    // 16 control points of three floats on a gentle bump.
    for (std::uint32_t i = 0; i < 16; ++i) {
        const float xyz[3] = {float(i % 4), float(i / 4),
                              (i == 5 || i == 6 || i == 9 || i == 10) ? 1.0f : 0.0f};
        for (int k = 0; k < 3; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &xyz[k], 4);
            word(kPatch + 12 * i + 4 * k, bits);
        }
    }
    Seeds seeds = {image};
    // The same list looping back on itself through a jump: it stops as a runaway.
    std::vector<std::uint8_t> loop = image;
    const std::uint32_t end = std::uint32_t(4 * (list.size() - 2));
    for (int i = 0; i < 4; ++i) loop[end + i] = std::uint8_t(cmd(0x08, 4) >> (8 * i));
    seeds.push_back(loop);
    return seeds;
}

// The synthesiser's calls (see sas_voice_fuzz.cpp for the layout): a VAG voice that loops, a
// PCM voice and a noise voice, keyed on under envelopes with the reverb on, grains rendered
// before and after a key off, with the game's own samples mixed in; then the raw output mode.
Seeds sasSeeds() {
    enum : std::uint8_t {
        kInit = 0,
        kCore = 1,
        kCoreWithMix = 2,
        kSetVolume = 4,
        kSetPitch = 5,
        kSetVoice = 6,
        kSetVoicePcm = 7,
        kSetNoise = 8,
        kSetAdsr = 9,
        kSetAdsrMode = 10,
        kGetAllEnvelopeHeights = 13,
        kSetSimpleAdsr = 14,
        kKeyOff = 15,
        kKeyOn = 16,
        kSetOutputmode = 20,
        kRevVon = 23,
        kRevEvol = 24,
        kRevType = 25
    };
    std::vector<std::uint8_t> source;
    for (std::uint32_t block = 0; block < 8; ++block) {
        source.push_back(std::uint8_t(block * 3 % 13 | (block % 5) << 4));
        source.push_back(block == 2 ? 6 : block == 6 ? 3 : block == 7 ? 1 : 0);
        for (int i = 0; i < 14; ++i) source.push_back(std::uint8_t(block * 31 + i * 17));
    }
    auto program = [&](bool raw) {
        std::vector<std::uint8_t> in = {std::uint8_t(source.size()),
                                        std::uint8_t(source.size() >> 8)};
        in.insert(in.end(), source.begin(), source.end());
        auto call = [&](std::uint8_t row, std::uint8_t voice, std::vector<std::uint32_t> words) {
            in.push_back(row);
            in.push_back(voice);
            for (std::uint32_t w : words)
                for (int i = 0; i < 4; ++i) in.push_back(std::uint8_t(w >> (8 * i)));
        };
        call(kInit, 0, {256, 32, raw ? 1u : 0u, 44100});
        call(kSetVoice, 0, {0, 128, 1});
        call(kSetPitch, 0, {0x1800, 0, 0, 0, 0});
        call(kSetAdsr, 0, {0xF, 0x08000000, 0x00100000, 0x1000, 0x00200000});
        call(kSetAdsrMode, 0, {0xF, 4, 3, 1, 3});
        call(kKeyOn, 0, {0, 0, 0, 0, 0});
        call(kSetVoicePcm, 1, {0, 60, 10});
        call(kSetVolume, 1, {0x800, 0x1000, 0x400, 0x400, 0});
        call(kSetSimpleAdsr, 1, {0x00FF, 0x1FC0});
        call(kKeyOn, 1, {0, 0, 0, 0, 0});
        call(kSetNoise, 2, {30, 0, 0, 0, 0});
        call(kKeyOn, 2, {0, 0, 0, 0, 0});
        call(kRevType, 0, {3});
        call(kRevVon, 0, {1, 1});
        call(kRevEvol, 0, {4096, 2048});
        if (raw) call(kSetOutputmode, 0, {1});
        for (int i = 0; i < 3; ++i) call(kCore, 0, {});
        call(kKeyOff, 0, {0, 0, 0, 0, 0});
        call(kCoreWithMix, 0, {4096, 2048});
        call(kCore, 0, {});
        call(kGetAllEnvelopeHeights, 0, {});
        return in;
    };
    return {program(false), program(true)};
}

const struct {
    const char* target;
    Seeds (*make)();
} kSeedSets[] = {
    {"iso_image_fuzz", isoSeeds},          {"param_sfo_fuzz", sfoSeeds},
    {"save_sfo_fuzz", sfoSeeds},           {"elf_loader_fuzz", elfSeeds},
    {"atrac3plus_frame_fuzz", atracSeeds}, {"program_stream_fuzz", psmfSeeds},
    {"atrac_riff_fuzz", at3Seeds},         {"png_icon_fuzz", pngSeeds},
    {"settings_ini_fuzz", settingsSeeds},  {"display_list_fuzz", displayListSeeds},
    {"sas_voice_fuzz", sasSeeds},
};

} // namespace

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
            std::ofstream out(dir / ("seed-" + std::to_string(i)),
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(seeds[i].data()),
                      std::streamsize(seeds[i].size()));
            if (!out) {
                std::fprintf(stderr, "fuzz_seeds: could not write %s\n", dir.c_str());
                return 1;
            }
        }
    }
    return 0;
}

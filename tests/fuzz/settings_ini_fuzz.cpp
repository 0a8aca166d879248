// kt3recomp.ini and launcher.ini on arbitrary bytes: what was read is written back and read again,
// and must come back the same (a value kept outside its range would come back clamped, and
// differ); the game settings written back must be their canonical text again. launcher.ini goes
// through its files: loaded, saved elsewhere and loaded again; whatever it read it must save.
#include "launcher/launcher_settings.h"
#include "runtime/host/game_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, in memory where the machine has a memory file system (files on
// a disk cost ten times the parsing), removed at exit.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("kt3-settings-fuzz-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

} // namespace

// The saves sync their files for a power cut; here that costs milliseconds an input and says
// nothing about the text, so this program's own fsync takes the place of the C library's.
extern "C" int fsync(int) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    const fs::path input = scratch.dir / "input.ini", written = scratch.dir / "written.ini";
    const fs::path nowhere = scratch.dir / "none" / "launcher.ini";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) std::abort();
    }

    // The game's reader and writer without their file: load reads the bytes and parses them,
    // save writes the canonical text whole.
    GameSettings game;
    game.parseText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = game.canonicalText();
    GameSettings again;
    again.parseText(text);
    if (!(again == game) || again.canonicalText() != text) std::abort();

    const kt2l::LauncherSettings launcher = kt2l::loadLauncherSettings(input, nowhere);
    std::error_code ec;
    fs::remove(written, ec);
    if (!launcher.save(written, nowhere)) std::abort();
    const kt2l::LauncherSettings back = kt2l::loadLauncherSettings(written, nowhere);
    if (back.IsoPath != launcher.IsoPath || back.OutDir != launcher.OutDir ||
        back.LogOpen != launcher.LogOpen || back.Jobs != launcher.Jobs)
        std::abort();
    return 0;
}

// The whole road: guest programs of ours (C for mipsel, tests/guest/programs/run_*.c and the
// SDK-shaped tests/guest/sdk) on a test disc are recompiled, compiled and linked by the launcher
// into a game, and the game runs in the runtime and prints what the program computes.
// Not built for Windows: it builds and plays the Linux game with the host's compiler

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_disc.h"

namespace {

namespace fs = std::filesystem;

const fs::path kLauncher = fs::path(KT3_DIST_DIR) / "KT3Launcher";

struct RoadCase {
    const char* program;
    std::vector<std::string> stdoutLines; // in order
};

const RoadCase kRoadCases[] = {
    {"run_arith",
     {"add 999966", "mul 7000021", "div -27027", "mod 4", "udiv 575218834", "shift 61", "less 1",
      "fadd 1750", "fmul -1875", "fdiv -3333", "fcmp 1", "ftoi 0"}},
    {"run_flow",
     {"bytes 600", "halves 65535", "signed 98", "switch 306", "pointers 56", "fib 610",
      "loops 2700"}},
    {"run_threads", {"flag 3", "shared 1100", "worker 60", "delayed 1"}},
    {"run_files",
     {"written 18", "read hello memory stick", "length 18", "seek memory", "removed 0", "gone 1",
      "disc 00505346"}},
    // Shaped like the usual PSP SDK's output (tests/guest/sdk): crt0, .init/.fini, .ctors.
    {"sdk_start",
     {"argc 1", "argv0 disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", "constructed 12",
      "thread 80000000 131072", "heap 105", "heap in ram 1", "mbtowc 1065", "wctomb 2066",
      "jalr 10", "scale 16", "bal 33", "switch 4341", "evf 00000000 0 7 7", "evf 00000001 0 7 7",
      "evf 00000020 0 7 4", "evf 00000021 0 7 4", "evf 00000010 0 7 0", "destructed 12"}},
};

// What the game needs to run here: no audio device, no message box, and, in the sanitised
// build, the sanitiser's runtime ahead of the runtime library that needs it.
std::vector<std::string> gameEnvironment() {
    std::vector<std::string> env = {"CI=1", "SDL_AUDIO_DRIVER=dummy",
                                    "ASAN_OPTIONS=detect_leaks=0"};
#if KT3_ROAD_SANITIZED
    env.push_back("LD_PRELOAD=" KT3_ROAD_ASAN_RUNTIME);
#endif
    return env;
}

// The game's STDOUT lines in the order they were written.
std::vector<std::string> stdoutLines(const std::string& log) {
    const std::string marker = " I STDOUT   ";
    std::vector<std::string> lines;
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        std::size_t start = at + marker.size();
        lines.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return lines;
}

// The first line of the output that holds `part`; empty when none does.
std::string lineWith(const std::string& output, const std::string& part) {
    const std::size_t at = output.find(part);
    if (at == std::string::npos) return {};
    const std::size_t start = output.rfind('\n', at) + 1; // npos + 1 is 0
    return output.substr(start, output.find('\n', at) - start);
}

TEST(GameRoad, GuestProgramsRunAsRecompiledGames) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "the game needs a display (run under xvfb-run)";
    for (const RoadCase& c : kRoadCases) {
        SCOPED_TRACE(c.program);
        kt3test::TempDir dir;
        std::vector<std::uint8_t> prx = kt3test::readGuestProgram(std::string(c.program) + ".prx");
        ASSERT_FALSE(prx.empty());
        fs::path disc = dir / "disc.iso";
        kt3test::writeTestDisc(disc, prx);

        kt3test::ChildResult build =
            kt3test::runProgram({kLauncher.string(), "--iso", disc.string(), "--out",
                                 (dir / "game").string(), "--build"},
                                {}, 300000);
        ASSERT_EQ(build.exitCode, 0) << build.standardError;

        // The game finds its disc through game.ini.
        kt3test::ChildResult game = kt3test::runProgram({(dir / "game" / "KT3Recompiled").string()},
                                                        gameEnvironment(), 60000);
        EXPECT_EQ(game.exitCode, 0) << game.standardError;
        EXPECT_EQ(stdoutLines(game.standardError), c.stdoutLines) << game.standardError;
        std::string log = kt3test::readFileBytes(dir / "game" / "kt3recomp.log");
        EXPECT_NE(log.find(" I BOOT     starting user_main at "), std::string::npos) << log;
    }
}

// A generated source damaged with its size and time kept, which the stamp of names, sizes and
// times alone took for current: a build and a full rebuild translate again, the build with a
// warning that says so, neither calls itself up to date, the game computes what its program does,
// and the sources then stay current.
TEST(GameRoad, SourcesDamagedWithTheirSizeAndTimeKeptAreTranslatedAgain) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "the game needs a display (run under xvfb-run)";
    const RoadCase& arith = kRoadCases[0];
    kt3test::TempDir dir;
    const fs::path disc = dir / "disc.iso", out = dir / "game", src = out / "build" / "src";
    kt3test::writeTestDisc(disc, kt3test::readGuestProgram(std::string(arith.program) + ".prx"));
    auto build = [&](bool full) {
        std::vector<std::string> argv = {kLauncher.string(), "--iso",  disc.string(), "--out",
                                         out.string(),       "--build"};
        if (full) argv.push_back("--rebuild");
        return kt3test::runProgram(argv, {}, 300000);
    };
    const kt3test::ChildResult first = build(false);
    ASSERT_EQ(first.exitCode, 0) << first.standardError;

    // The code file that holds the shift of "shift": with 3 made 0 the game would print 12.
    constexpr char kShiftByThree[] = " << 3;";
    fs::path shiftFile;
    for (const std::string& name : kt3test::namesIn(src)) {
        if (shiftFile.empty() && name.compare(0, 5, "code_") == 0 &&
            kt3test::readFileBytes(src / name).find(kShiftByThree) != std::string::npos)
            shiftFile = name;
    }
    ASSERT_FALSE(shiftFile.empty());
    struct Damage {
        fs::path file;
        kt3test::HiddenDamage how;
        const char* digitAt; // OneDigit: the first digit from here on changes
    };
    const Damage damages[] = {
        {shiftFile, kt3test::HiddenDamage::OneDigit, kShiftByThree},
        {"code_000.c", kt3test::HiddenDamage::Zeroed, ""},
        {"main.c", kt3test::HiddenDamage::Zeroed, ""},
        {"funcs.h", kt3test::HiddenDamage::Zeroed, ""},
    };
    for (const Damage& d : damages) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(d.file.string() +
                         (d.how == kt3test::HiddenDamage::Zeroed ? " zeroed" : " one digit") +
                         (full ? ", full rebuild" : ", build"));
            ASSERT_TRUE(kt3test::damageKeepingSizeAndTime(src / d.file, d.how, d.digitAt));
            const kt3test::ChildResult b = build(full);
            ASSERT_EQ(b.exitCode, 0) << b.standardError;
            EXPECT_NE(b.standardError.find(" Translated "), std::string::npos) << b.standardError;
            // A full rebuild translates whatever it finds; a build says what it found.
            const std::string warning =
                lineWith(b.standardError, "1 generated source file no longer matched what the last "
                                          "translation wrote; the translation ran again.");
            EXPECT_EQ(warning.rfind("[warn] ", 0) == 0, !full) << b.standardError;
            EXPECT_NE(b.standardError.find("\nRESULT: OK in "), std::string::npos)
                << b.standardError;
            const kt3test::ChildResult game =
                kt3test::runProgram({(out / "KT3Recompiled").string()}, gameEnvironment(), 60000);
            EXPECT_EQ(game.exitCode, 0) << game.standardError;
            EXPECT_EQ(stdoutLines(game.standardError), arith.stdoutLines) << game.standardError;
        }
    }
    const kt3test::ChildResult again = build(false);
    EXPECT_NE(again.standardError.find("The C sources are up to date"), std::string::npos)
        << again.standardError;
    EXPECT_NE(again.standardError.find("RESULT: OK (up to date)"), std::string::npos)
        << again.standardError;
}

} // namespace

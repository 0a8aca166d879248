// Boot: the game options, game.ini, and every way a start ends in its fatal message (each in a
// child process that boots a test disc with a guest module of ours).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kt2_runtime.h"
#include "recompiler/psp_executable.h"
#include "recompiler/sha1.h"
#include "runtime/core/boot.h"
#include "runtime/core/guest_image.h"
#include "runtime/core/runtime_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_disc.h"

namespace {

namespace fs = std::filesystem;

TEST(GameOptions, FollowTheCommandLineTable) {
    struct {
        std::vector<const char*> args; // argv[1] onward
        bool debug;
        bool trace;
        const char* disc;
    } const cases[] = {
        {{"--debug", "/games/disc.iso"}, true, false, "/games/disc.iso"},
        {{"--trace"}, false, true, ""},
        {{"C:\\x"}, false, false, ""},                     // 4 bytes or fewer
        {{"--an-option-of-any-length"}, false, false, ""}, // other "--" arguments
        {{"/first.iso", "/second.iso"}, false, false, "/second.iso"},
        {{"/first.iso", "--debug", "abc"}, true, false, "/first.iso"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("KT3Recompiled")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        kt2rt::GameOptions o = kt2rt::parseGameOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.debug, c.debug) << c.args[0];
        EXPECT_EQ(o.trace, c.trace) << c.args[0];
        EXPECT_EQ(o.discPath, fs::path(c.disc)) << c.args[0];
    }
}

TEST(GameIni, TakesTheLastIsoPathLine) {
    kt3test::TempDir dir;
    const std::string longPath = "/" + std::string(3000, 'p');
    struct {
        const char* name;
        std::string text;
        std::string expected;
    } const cases[] = {
        {"one line", "IsoPath=/games/kestrada.iso\n", "/games/kestrada.iso"},
        {"CR LF", "[Game]\r\nIsoPath=/games/kestrada.iso\r\nOther=1\r\n", "/games/kestrada.iso"},
        {"the last wins", "IsoPath=/a.iso\nIsoPath=/b.iso\n", "/b.iso"},
        {"an empty value", "IsoPath=/a.iso\nIsoPath=\n", ""},
        {"no such line", "isopath=/a.iso\n IsoPath=/b.iso\n", ""},
        {"UTF-8 and no line end", "IsoPath=/sp\xc3\xa9l/disc.iso", "/sp\xc3\xa9l/disc.iso"},
        // A line past the buffer arrives in pieces; only a piece that begins with the key counts.
        {"long line", "IsoPath=" + longPath + "\n", ("IsoPath=" + longPath).substr(8, 2039)},
    };
    for (const auto& c : cases) {
        fs::path ini = dir / "game.ini";
        kt3test::writeFileBytes(ini, c.text);
        EXPECT_EQ(kt2rt::pathToUtf8(kt2rt::readGameIniIsoPath(ini)), c.expected) << c.name;
    }
    EXPECT_TRUE(kt2rt::readGameIniIsoPath(dir / "missing.ini").empty());
}

TEST(RuntimePaths, ExecutableDirIsTheFolderOfThisProgram) {
    fs::path dir = kt2rt::executableDir();
    // Named with ".exe" on Windows.
    EXPECT_TRUE(fs::exists(dir / "runtime_core_tests") ||
                fs::exists(dir / "runtime_core_tests.exe"))
        << dir;
}

TEST(RuntimePaths, FilePositionsPastFourGibibytesHold) {
    kt3test::TempDir dir;
    std::FILE* f = kt2rt::openFileStream(dir / "big.bin", "wb");
    ASSERT_NE(f, nullptr);
    // Sparse: only the byte at the end is stored.
    const std::int64_t far = (std::int64_t{1} << 32) + 123;
    EXPECT_TRUE(kt2rt::seekFile(f, far));
    EXPECT_EQ(std::fputc('x', f), 'x');
    EXPECT_EQ(kt2rt::filePosition(f), far + 1);
    EXPECT_TRUE(kt2rt::seekFile(f, 0));
    EXPECT_EQ(kt2rt::filePosition(f), 0);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(dir / "big.bin"), static_cast<std::uintmax_t>(far + 1));
}

TEST(RuntimePaths, ArgumentsOtherThanTheProcessOwnAreTakenAsTheyAre) {
    std::vector<char*> argv{const_cast<char*>("KT3Recompiled"),
                            const_cast<char*>("/d\xC3\xAFsc/game.iso")};
    EXPECT_EQ(kt2rt::commandLineArguments(2, argv.data()),
              (std::vector<std::string>{"KT3Recompiled", "/d\xC3\xAFsc/game.iso"}));
}

constexpr const char* kModulePath = "PSP_GAME/SYSDIR/EBOOT.OLD";

struct FatalCase {
    const char* name;
    u32 abi = KT2_RUNTIME_ABI;
    enum { Good, ChangedByte, OtherId, LowerCaseId, NoDisc, EmptyIni } disc = Good;
    const char* modulePath = kModulePath;
    std::string expected;
    u32 loadAddr = 0x08804000;
};

// The memory stick beside the game: what a test puts there before a boot and finds after it.
struct StickCheck {
    std::function<void(const fs::path&stick)> before, after;
};

// The module, its disc, the image of a game recompiled from it and a boot that must fail.
void bootExpectingFatal(const FatalCase& c, const StickCheck& stick = {}) {
    kt3test::TempDir dir;
    if (stick.before) stick.before(dir / "memstick");
    std::vector<u8> prx = kt3test::readGuestProgram("minimal.prx");
    ASSERT_FALSE(prx.empty());
    std::vector<u8> elf;
    ASSERT_EQ(extractElf(prx, elf), ExeStatus::NotEncrypted);
    std::string digest = sha1Hex(elf);

    fs::path iso = dir / "disc.iso";
    std::vector<u8> onDisc = prx;
    if (c.disc == FatalCase::ChangedByte) onDisc[onDisc.size() / 2] ^= 0x01;
    const char* discId = c.disc == FatalCase::OtherId       ? "ULJQ40418"
                         : c.disc == FatalCase::LowerCaseId ? "uljq40417"
                                                            : "ULJQ40417";
    kt3test::writeTestDisc(iso, onDisc, discId);
    std::string isoArg = iso.string();
    if (c.disc == FatalCase::NoDisc) isoArg = (dir / "no-such-disc.iso").string();
    if (c.disc == FatalCase::EmptyIni)
        kt3test::writeFileBytes(dir / "game.ini", "IsoPath=/x.iso\nIsoPath=\n");

    std::string expected = c.expected;
    if (c.disc == FatalCase::NoDisc) {
        expected = "Could not open the game disc image:\n" + isoArg +
                   "\n\nRun the launcher and select your game ISO.";
    }
    PspModuleEntry module{"minimal", c.modulePath, c.loadAddr, digest.c_str()};
    kt2test::expectFatal(
        [&] {
            kt2rt::setExecutableDirForTesting(dir.path());
            Kt2GameImage image{};
            u8* mem = nullptr;
            image.abiVersion = c.abi;
            image.mem = &mem;
            image.modules = &module;
            image.moduleCount = 1;
            std::vector<char*> argv{const_cast<char*>("KT3Recompiled")};
            if (c.disc != FatalCase::EmptyIni) argv.push_back(isoArg.data());
            kt2_run(&image, static_cast<int>(argv.size()), argv.data());
        },
        expected);
    if (stick.after) stick.after(dir / "memstick");
}

TEST(Boot, EveryImpossibleStartEndsInItsMessage) {
    const std::string notSupported = "The selected disc image is not a supported Kestrada disc.";
    const FatalCase cases[] = {
        {"wrong ABI", 2, FatalCase::Good, kModulePath,
         "Game executable ABI 2 does not match runtime ABI 1. Re-run the launcher."},
        {"missing disc image", KT2_RUNTIME_ABI, FatalCase::NoDisc, kModulePath, ""},
        {"game.ini ending with an empty path", KT2_RUNTIME_ABI, FatalCase::EmptyIni, kModulePath,
         "Could not open the game disc image:\n\n\nRun the launcher and select your game ISO."},
        {"another disc id", KT2_RUNTIME_ABI, FatalCase::OtherId, kModulePath, notSupported},
        {"the id in lower case", KT2_RUNTIME_ABI, FatalCase::LowerCaseId, kModulePath,
         notSupported},
        {"module missing on the disc", KT2_RUNTIME_ABI, FatalCase::Good,
         "PSP_GAME/SYSDIR/EBOOT.BIN", "Missing PSP_GAME/SYSDIR/EBOOT.BIN on disc"},
        {"one changed module byte", KT2_RUNTIME_ABI, FatalCase::ChangedByte, kModulePath,
         "PSP_GAME/SYSDIR/EBOOT.OLD on this disc does not match the one the game was recompiled "
         "from.\nRe-run the launcher."},
        // Relocated so that its segments would run past the end of guest memory.
        {"segments past guest memory", KT2_RUNTIME_ABI, FatalCase::Good, kModulePath,
         "Could not load PSP_GAME/SYSDIR/EBOOT.OLD: segment outside guest memory", 0x1FFFFFFC},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        bootExpectingFatal(c);
    }
}

// A save killed between its two renames leaves its old folder set aside under a name the game's
// file calls never show. The start puts it back before any guest code: this one ends at a module
// the disc lacks, after the memory stick is mounted.
TEST(Boot, AnOldSaveSetAsideByAKilledSaveIsBackBeforeTheGameRuns) {
    const fs::path saves = fs::path("PSP") / "SAVEDATA";
    StickCheck stick;
    stick.before = [&](const fs::path& ms) {
        fs::create_directories(ms / saves / "ULJQ40417SAVE.tmp-4321-2.old");
        kt3test::writeFileBytes(ms / saves / "ULJQ40417SAVE.tmp-4321-2.old" / "PARAM.SFO", "old");
    };
    stick.after = [&](const fs::path& ms) {
        EXPECT_EQ(kt3test::readFileBytes(ms / saves / "ULJQ40417SAVE" / "PARAM.SFO"), "old");
        EXPECT_FALSE(fs::exists(ms / saves / "ULJQ40417SAVE.tmp-4321-2.old"));
    };
    bootExpectingFatal({"module missing on the disc", KT2_RUNTIME_ABI, FatalCase::Good,
                        "PSP_GAME/SYSDIR/EBOOT.BIN", "Missing PSP_GAME/SYSDIR/EBOOT.BIN on disc"},
                       stick);
}

} // namespace

// The launcher program itself, run the way a person or a front end runs it.
// Not built for Windows: it runs the Linux launcher with shell-script compilers; scripts/test-windows runs the Windows one
#include "launcher/headless_modes.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <regex>
#include <sstream>

#include "build_fixture.h"
#include "support/temp_dir.h"
#include "launcher/launcher_main.h"
#include "launcher/process_runner.h"
#include "launcher_test_util.h"
#include "recompiler/build_info.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;
using kt3test::TempDir;

// What one launcher process left behind. The code starts at -1, which none of the tests expects,
// so a run that never set it cannot pass for a finished one.
struct LauncherRun {
    int code = -1;
    std::string out;
    // getline yields no extra empty item for the final newline, so back() is the last line
    // printed. Output that is empty gives an empty vector, which is why tests assert the size
    // before they index.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// Every test gets a launcher and a data folder of its own, so no launcher.ini of the machine or
// of an earlier test is read.
class Headless : public ::testing::Test {
protected:
    // setenv changes the test process itself and outlives the fixture. Clearing CC here keeps the
    // script compiler of one test from reaching the next when both run in one process.
    void SetUp() override {
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        unsetenv("CC");
        unsetenv("KT2_SIMULATE_NO_MSVC");
        kt2l_test::writeTestDisc(disc);
    }
    // Puts the launcher's own path in front as the program to start. The check is an EXPECT
    // because gtest's ASSERT macros return void and cannot be used in a function that returns a
    // value.
    LauncherRun launch(std::vector<std::string> args) const {
        args.insert(args.begin(), launcher.string());
        LauncherRun run;
        std::string error;
        EXPECT_TRUE(runCaptured(args, run.out, 120000, &error, &run.code)) << error;
        return run;
    }
    // Must stay the first member: the initialisers below build their paths from it, and members
    // are initialised in order of declaration.
    TempDir dir;
    fs::path launcher = kt2l_test::ownLauncher(dir / "launcher");
    fs::path disc = dir / "disc.iso";
    fs::path out = dir / "install";
};

TEST_F(Headless, VersionAndHelpPrintTheirTexts) {
    LauncherRun version = launch({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, buildInfoText());
    // Help wins over a mode named before it and over --version after it, so nothing is built and
    // only the usage text appears.
    for (const char* help : {"--help", "-h", "/?"}) {
        LauncherRun run = launch({"--build", help, "--version"});
        EXPECT_EQ(run.code, 0) << help;
        EXPECT_EQ(run.out, kUsageText) << help;
    }
}

TEST_F(Headless, UsageErrorsEndWithOne) {
    // The first case lacks --out and the second --iso.
    const std::vector<std::vector<std::string>> cases = {
        {"--prepare", "--iso", disc.string()},
        {"--play", "--out", out.string()},
        {"--build", "--out", out.string()}, // no disc image, and none in launcher.ini
    };
    for (const auto& args : cases) {
        LauncherRun run = launch(args);
        EXPECT_EQ(run.code, 1) << args[0];
        EXPECT_EQ(run.out, kUsageText) << args[0];
    }
}

TEST_F(Headless, BuildCompilesAndLinksTheGame) {
    // The machine's compiler, found a little slowly, so the report has a status line to show
    // before the build ends.
    fs::create_directories(dir / "bin");
    // The inner cc is looked up on PATH, and the script's folder is not added there. If it were,
    // the script would start itself again and again.
    kt2l_test::writeScript(dir / "bin" / "cc", "sleep 0.3\nexec cc \"$@\"\n");
    setenv("CC", (dir / "bin" / "cc").c_str(), 1);
    LauncherRun run = launch({"--iso", disc.string(), "--out", out.string(), "--build"});
    std::vector<std::string> lines = run.lines();
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], "KT3 Recompiled launcher " + versionLine() + " - headless build");

    // A tag of four characters, then the time with its minutes padded on the left: "[info]  0:00
    // Disc image" is the tag, a space, " 0", ":00", two spaces and the text.
    const std::regex logLine(R"(\[(info| ok |warn|FAIL|    )\] [ 0-9]{1,4}:[0-9]{2}  .*)");
    // The columns have fixed widths. "Locating a C compiler" has 21 characters, so it is padded to
    // 22 and the separator follows, which gives the two spaces in the literal searched for below.
    const std::regex statusLine(
        R"(  \[[ 0-9]{3}\.[0-9]%\] .{22} .{44} elapsed [0-9]+:[0-9]{2}  ETA ([0-9]+:[0-9]{2}|--:--))");
    int logLines = 0, statusLines = 0;
    for (const std::string& line : lines) {
        if (std::regex_match(line, logLine)) ++logLines;
        if (std::regex_match(line, statusLine)) ++statusLines;
    }
    // Lower bounds only, since the number of status lines varies with the speed of the machine.
    EXPECT_GE(logLines, 5) << run.out;
    EXPECT_GE(statusLines, 1) << run.out;
    EXPECT_NE(run.out.find("\n  [  0.0%] Locating a C compiler  Looking for a C compiler "),
              std::string::npos)
        << run.out;
    // This line and the next are matched with the fixed time 0:00, so they have to be reported
    // within the first second.
    EXPECT_NE(run.out.find("[info]  0:00  Disc image: " + disc.string() + "\n"), std::string::npos);
    EXPECT_NE(run.out.find("[info]  0:00  Install folder: " + out.string() + "\n"),
              std::string::npos);
    // The time column depends on the machine's load; the texts do not.
    auto hasLine = [&](const std::string& pattern) {
        // The newlines on both sides make the pattern cover a whole line. The very first line of
        // the output can never match, as no newline precedes it.
        return std::regex_search(run.out, std::regex("\n" + pattern + "\n"));
    };
    EXPECT_TRUE(hasLine(R"(\[ ok \]  0:0[0-9]  Disc OK: Kestrada III \[ULJQ40417\] [0-9]+ KB)"));
    EXPECT_NE(run.out.find("\nStage timings:  Locating a C compiler "), std::string::npos);
    EXPECT_TRUE(
        std::regex_search(run.out, std::regex(R"(  Installing runtime [0-9]+\.[0-9]s\nFiles: )")));

    EXPECT_TRUE(
        hasLine(R"(\[ ok \]  0:0[0-9]  Translated [1-9][0-9]* functions \([1-9][0-9]* MIPS )"
                R"(instructions\) into 3 C files)"))
        << run.out;
    EXPECT_TRUE(hasLine(R"(\[    \]  0:0[0-9]  Loading PSP_GAME/SYSDIR/EBOOT\.OLD)"));
    // The three .c files are the "3 C files" of the report; funcs.h is a header and is not
    // counted.
    for (const char* name : {"code_000.c", "tables.c", "main.c", "funcs.h"})
        EXPECT_TRUE(fs::is_regular_file(out / "build" / "src" / name)) << name;

    // The C files are compiled with the machine's compiler and linked against the runtime.
    EXPECT_TRUE(hasLine(
        R"(\[info\]  0:0[0-9]  Compiling 3 of 3 files \([0-9]+ KB of C\) with [1-9][0-9]* parallel cc processes; 0 cached)"))
        << run.out;
    // An object's name is its source's name, a hyphen and a part that the test leaves open. rfind
    // with position 0 tests only the start of the name.
    for (const char* name : {"code_000", "tables", "main"}) {
        bool found = false;
        for (const auto& entry : fs::directory_iterator(out / "build" / "obj"))
            found |= entry.path().filename().string().rfind(std::string(name) + "-", 0) == 0;
        EXPECT_TRUE(found) << name;
    }
    ASSERT_FALSE(lines.empty());
    const fs::path game = out / "KT3Recompiled";
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(lines.back().rfind("RESULT: OK in ", 0), 0u) << run.out;
    EXPECT_TRUE(fs::is_regular_file(game));
    EXPECT_TRUE(fs::is_regular_file(out / "libkt3runtime.so"));

    // Nothing changed: every file from the cache, no link, and the report says so.
    LauncherRun again = launch({"--iso", disc.string(), "--out", out.string(), "--build"});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_NE(again.out.find("All 3 object files are up to date (cache hit)."), std::string::npos);
    EXPECT_NE(again.out.find("Game executable is up to date (nothing to link)."),
              std::string::npos);
    EXPECT_EQ(again.lines().back().rfind("RESULT: OK (up to date) in ", 0), 0u) << again.out;
}

TEST_F(Headless, PrepareSpeaksItsLineProtocol) {
    LauncherRun run = launch({"--iso", disc.string(), "--out", out.string(), "--prepare"});
    std::vector<std::string> lines = run.lines();
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "progress 0.00 Looking for a C compiler");
    const std::regex progress(R"(progress [01]\.[0-9]{3} \S.*)");
    std::size_t i = 1;
    // Starts at 1 because the first line has two decimals, "0.00", where the pattern wants three.
    // The loop stops at the first error line, so reaching the end proves there was none.
    for (; i < lines.size() && lines[i].rfind("error ", 0) != 0; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], progress)) << lines[i];
        // A step must not be reported twice in a row with the same fraction and text.
        EXPECT_NE(lines[i], lines[i - 1]);
    }
    EXPECT_EQ(i, lines.size()) << run.out;
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(lines.back(), "progress 1.000 Ready to play");
    EXPECT_TRUE(fs::exists(stampPath(out)));
}

TEST_F(Headless, UnsupportedDiscEndsWithTwentyAndOneErrorLinePerLine) {
    // Replaces the image from SetUp with one that carries another disc id.
    kt2l_test::writeTestDisc(disc, "ULUS10000");
    LauncherRun run = launch({"--iso", disc.string(), "--out", out.string(), "--prepare"});
    EXPECT_EQ(run.code, 20);
    std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "error Unsupported disc: this is \"Kestrada III\" (ULUS10000).");
    EXPECT_EQ(lines[1].rfind("error This launcher builds Kestrada III: ULJQ40417 (", 0), 0u);

    // The disc is judged before the install: no game exists here either, which with a supported
    // disc would give 22.
    EXPECT_EQ(launch({"--iso", disc.string(), "--out", out.string(), "--play"}).code, 20);
}

TEST_F(Headless, CancelAfterEndsWithTwoAndLeavesNoChild) {
    // A compiler whose first probe hangs: the build is still looking for it when the cancel comes.
    fs::create_directories(dir / "bin");
    kt2l_test::writeScript(dir / "bin" / "cc", "sleep 60\n");
    setenv("CC", (dir / "bin" / "cc").c_str(), 1);
    // Has to come before the launch. Processes orphaned by the launcher are then handed to this
    // test process, where the check at the end can find them.
    kt2l_test::becomeSubreaper();

    LauncherRun run =
        launch({"--iso", disc.string(), "--out", out.string(), "--build", "--cancel-after", "1"});
    EXPECT_EQ(run.code, 2) << run.out;
    std::vector<std::string> lines = run.lines();
    int debugLines = 0;
    for (const std::string& line : lines) debugLines += line == "  (debug: cancelling after 1 s)";
    EXPECT_EQ(debugLines, 1) << run.out;
    // The cancel comes after 1 s and the probe sleeps for 60, so a time from 0:01 to 0:09 shows
    // that the launcher did not wait for the probe to finish.
    EXPECT_TRUE(
        std::regex_search(run.out, std::regex(R"(\n\[warn\]  0:0[1-9]  Build cancelled\.\n)")))
        << run.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "RESULT: CANCELLED: Cancelled.");
    // Polls rather than looking once, because a killed process may take a moment to disappear.
    EXPECT_TRUE(kt2l_test::waitUntil([] { return kt2l_test::livingChildren().empty(); }, 3000));
}

// Goes through three states of one install folder: no game gives 22, a game without a stamp whose
// rebuild fails gives 23, and a game with a matching stamp passes on its own exit code, 7.
TEST_F(Headless, PlayStartsTheBuiltGameOrSaysWhyNot) {
    EXPECT_EQ(launch({"--iso", disc.string(), "--out", out.string(), "--play"}).code, 22);

    fs::create_directories(out / "build");
    // args.txt is a relative path, so finding it in the install folder also proves that the game
    // is started with that folder as its working directory.
    kt2l_test::writeScript(out / "KT3Recompiled", "printf '%s|' \"$@\" > args.txt\nexit 7\n");
    // No stamp: the rebuild runs through a child launcher's window, which cannot open without a
    // display.
    {
        const char* display = getenv("DISPLAY");
        // Copied before unsetenv, which may invalidate the text that getenv pointed to. Afterwards
        // the pointer is only compared with null.
        const std::string saved = display != nullptr ? display : "";
        unsetenv("DISPLAY");
        // Naming the driver keeps SDL from falling back to one that needs no X display.
        setenv("SDL_VIDEO_DRIVER", "x11", 1);
        EXPECT_EQ(launch({"--iso", disc.string(), "--out", out.string(), "--play"}).code, 23);
        unsetenv("SDL_VIDEO_DRIVER");
        if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
    }
    // The game without a stamp must not have been started after the failed rebuild.
    EXPECT_FALSE(fs::exists(out / "args.txt"));

    // The stamp of this launcher: the game starts at once, with the disc image first.
    kt3test::writeFileBytes(stampPath(out), buildStampText(launcher.parent_path()));
    LauncherRun run =
        launch({"--iso", disc.string(), "--out", out.string(), "--play", "one", "two words"});
    EXPECT_EQ(run.code, 7);
    // printf repeats its format for each argument, so the bars show that "two words" arrived as
    // one argument.
    EXPECT_EQ(kt3test::readFileBytes(out / "args.txt"), disc.string() + "|one|two words|");
}

// Calls buildStampText directly, so it needs no launcher process. Each line of the stamp holds a
// name, a size and a time, with the launcher before the runtime.
TEST(BuildStamp, NamesBothFilesWithSizeAndFileTime) {
    TempDir dir;
    kt2l_test::writeFakeSdk(dir.path());
    kt3test::writeFileBytes(dir / "KT3Launcher", "12345");
    std::istringstream in(buildStampText(dir.path()));
    std::string name, line;
    unsigned long long size = 0;
    long long ticks = 0;
    in >> name >> size >> ticks;
    EXPECT_EQ(name, "KT3Launcher");
    EXPECT_EQ(size, 5u);
    // Written a moment ago: after 2020 in Windows file time.
    EXPECT_GT(ticks, 132223104000000000LL);
    in >> name >> size >> ticks;
    EXPECT_EQ(name, "libkt3runtime.so");
    EXPECT_EQ(size, 1u);

    TempDir empty;
    // Missing files do not make it fail: each still gets its line, with the largest unsigned
    // 64-bit value as size and the smallest signed one as time.
    EXPECT_EQ(buildStampText(empty.path()),
              "KT3Launcher 18446744073709551615 -9223372036854775808\n"
              "libkt3runtime.so 18446744073709551615 -9223372036854775808\n");
}

} // namespace
} // namespace kt2l

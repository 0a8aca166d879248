// The demo disc built into a game and played: it draws a moving bar into its framebuffer and reads
// the pad, and a scripted Cross press turns the bar green; then the GE spins a lit, textured cube,
// checked by probe pixels in frame dumps. Needs a display (Xvfb in CI).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/cube_frames.h"
#include "launcher/png_codec.h"
#include "launcher/process_runner.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

const fs::path kLauncher = fs::path(KT3_DIST_DIR) / "KT3Launcher";
const fs::path kDemoDisc = fs::path(KT3_BINARY_DIR) / "demo" / "kt3-demo.iso";

std::string play(const fs::path& game, const char* script) {
    if (script != nullptr) {
        setenv("KT2_INPUT", script, 1);
    } else {
        unsetenv("KT2_INPUT");
    }
    std::string out, error;
    int code = -1;
    EXPECT_TRUE(runCaptured({game.string()}, out, 60000, &error, &code)) << error;
    EXPECT_EQ(code, 0) << out;
    unsetenv("KT2_INPUT");
    // The runtime's lines go to standard error and to the log beside the game.
    return kt3test::readFileBytes(game.parent_path() / "kt3recomp.log");
}

// The game, built once for the tests below.
class DemoGame : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (getenv("DISPLAY") == nullptr) return;
        dir_ = new kt3test::TempDir;
        setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
        std::string report;
        int code = -1;
        ASSERT_TRUE(runCaptured({kLauncher.string(), "--iso", kDemoDisc.string(), "--out", (*dir_ / "game").string(),
                                 "--build"},
                                report, 120000, nullptr, &code));
        ASSERT_EQ(code, 0) << report;
        // The runtime may carry the sanitizers; the game executable does not.
        setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to open the game's window on";
        ASSERT_NE(dir_, nullptr);
    }
    static fs::path game() { return *dir_ / "game" / "KT3Recompiled"; }

    static inline kt3test::TempDir* dir_ = nullptr;
};

TEST_F(DemoGame, AScriptedPressChangesWhatTheDemoDraws) {
    setenv("KT2_PRESENT_CHECK", "1", 1);
    const std::string plain = play(game(), nullptr);
    const std::string pressed = play(game(), "30:cross:10");
    unsetenv("KT2_PRESENT_CHECK");

    for (const std::string* out : {&plain, &pressed}) {
        EXPECT_NE(out->find("I STDOUT   drew "), std::string::npos) << *out;
        // A dark grey picture with a white or green bar a tenth of its width.
        EXPECT_NE(out->find("present check: swap 0, window "), std::string::npos) << *out;
    }
    EXPECT_EQ(plain.find("the bar turns green"), std::string::npos) << plain;
    EXPECT_NE(pressed.find("the bar turns green"), std::string::npos) << pressed;
    EXPECT_NE(pressed.find("gamepad connected: KT2 scripted input"), std::string::npos);
}

// A dump every tenth frame: those with the cube's background in the corners show the cube, lit
// and textured, whatever angle it stood at (slow frames under load shift which frames those are).
TEST_F(DemoGame, FramesOfTheCubeShowItLitAndTexturedOnTheClearedBackground) {
    const fs::path dumps = *dir_ / "dumps";
    setenv("KT2_DUMP_DIR", dumps.c_str(), 1);
    setenv("KT2_DUMP_EVERY", "10", 1);
    const std::string log = play(game(), nullptr);
    unsetenv("KT2_DUMP_DIR");
    unsetenv("KT2_DUMP_EVERY");
    EXPECT_NE(log.find("I STDOUT   spun the cube for 120 frames, 0 lists failed"), std::string::npos) << log;

    std::vector<double> brightness; // mean brightness of the cube in each of its frames
    for (const auto& entry : fs::directory_iterator(dumps)) {
        const std::string png = kt3test::readFileBytes(entry.path());
        RgbaImage frame;
        std::string error;
        ASSERT_TRUE(decodePng(png.data(), png.size(), frame, &error)) << entry.path() << ": " << error;
        const kt3test::CubeFrame cube = kt3test::probeCubeFrame(frame);
        if (!cube.cleared) continue; // the bar, or nothing drawn yet
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(cube.middleCovered) << "the cube covers the middle";
        // Both colours of the checkerboard texture show.
        EXPECT_GT(cube.orange, 100);
        EXPECT_GT(cube.blue, 100);
        if (cube.covered > 0) brightness.push_back(cube.brightness);
    }
    ASSERT_GE(brightness.size(), 5u) << "the cube turns for two seconds";
    // Lit by one light: the cube grows brighter and darker as its faces turn to it and away.
    const auto [darkest, brightest] = std::minmax_element(brightness.begin(), brightness.end());
    EXPECT_GT(*brightest, 1.25 * *darkest);
}

} // namespace
} // namespace kt2l

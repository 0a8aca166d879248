// The demo disc built into a game and played: it draws a moving bar into its framebuffer and reads
// the pad, and a scripted Cross press turns the bar green. Needs a display (Xvfb in CI).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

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

TEST(DemoGame, AScriptedPressChangesWhatTheDemoDraws) {
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to open the game's window on";
    kt3test::TempDir dir;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::string report;
    int code = -1;
    ASSERT_TRUE(runCaptured({kLauncher.string(), "--iso", kDemoDisc.string(), "--out", (dir / "game").string(), "--build"},
                            report, 120000, nullptr, &code));
    ASSERT_EQ(code, 0) << report;

    // The runtime may carry the sanitizers; the game executable does not.
    setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("KT2_PRESENT_CHECK", "1", 1);
    const fs::path game = dir / "game" / "KT3Recompiled";
    const std::string plain = play(game, nullptr);
    const std::string pressed = play(game, "30:cross:10");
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

} // namespace
} // namespace kt2l

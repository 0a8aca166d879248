// The demo disc built into a game and played: it draws a moving bar into its framebuffer and reads
// the pad, and a scripted Cross press turns the bar green; then the GE spins a lit, textured cube,
// checked by probe pixels in frame dumps; then it writes its greeting with the font library, plays
// a tune (audio channel, SAS voice, ATRAC3plus), found in the mixer's WAV dump, and loads, names
// and saves its state through the system dialogs, which scripted presses answer. Needs a display
// (Xvfb in CI).
// Not built for Windows: it builds and plays the Linux game with the host's compiler
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher/cube_frames.h"
#include "launcher/png_codec.h"
#include "launcher/process_runner.h"
#include "launcher/psp_picture.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

const fs::path kLauncher = fs::path(KT3_DIST_DIR) / "KT3Launcher";
const fs::path kDemoDisc = fs::path(KT3_BINARY_DIR) / "demo" / "kt3-demo.iso";

// Plays the game to its end; the dialogs are answered as scripts/run-demo answers them once the
// game says they open: Left held (Yes, where a question starts on No) and Cross every half second.
std::string play(const fs::path& game, const char* script) {
    if (script != nullptr) {
        setenv("KT2_INPUT", script, 1);
    } else {
        unsetenv("KT2_INPUT");
    }
    setenv("KT2_INPUT_AFTER", "the dialogs open", 1);
    setenv("KT2_INPUT_THEN", "0:left:3600,30-3600/30:cross:4", 1);
    std::string out, error;
    int code = -1;
    EXPECT_TRUE(runCaptured({game.string()}, out, 300000, &error, &code)) << error;
    EXPECT_EQ(code, 0) << out;
    unsetenv("KT2_INPUT");
    // The runtime's lines go to standard error and to the log beside the game.
    return kt3test::readFileBytes(game.parent_path() / "kt3recomp.log");
}

// The game's STDOUT lines in the order they were written.
std::vector<std::string> stdoutLines(const std::string& log) {
    const std::string marker = " I STDOUT   ";
    std::vector<std::string> lines;
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        lines.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The left channel of a 16-bit stereo WAV dump.
std::vector<float> wavLeft(const std::string& wav) {
    std::vector<float> left;
    const std::size_t data = wav.find("data");
    if (wav.compare(0, 4, "RIFF") != 0 || data == std::string::npos) return left;
    for (std::size_t at = data + 8; at + 4 <= wav.size(); at += 4) {
        std::int16_t v;
        std::memcpy(&v, wav.data() + at, 2);
        left.push_back(v);
    }
    return left;
}

// Power at a frequency (Goertzel), per sample squared.
double powerAt(const float* x, std::size_t n, double hz) {
    const double c = 2 * std::cos(2 * M_PI * hz / 44100.0);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (static_cast<double>(n) * static_cast<double>(n));
}

// The strongest frequency between 100 and 2000 Hz: a scan in 4 Hz steps, then 0.1 Hz steps
// around the best.
double strongestFrequency(const float* x, std::size_t n) {
    auto best = [&](double from, double to, double step) {
        double at = from, power = -1;
        for (double f = from; f <= to; f += step) {
            const double p = powerAt(x, n, f);
            if (p > power) {
                power = p;
                at = f;
            }
        }
        return at;
    };
    const double coarse = best(100, 2000, 4);
    return best(coarse - 4, coarse + 4, 0.1);
}

// The strongest frequency of every window of 4096 frames (half overlapping) louder than rms.
std::vector<double> windowFrequencies(const std::vector<float>& x, double rms) {
    constexpr std::size_t kWindow = 4096;
    std::vector<double> found;
    for (std::size_t at = 0; at + kWindow <= x.size(); at += kWindow / 2) {
        double sum = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) sum += static_cast<double>(x[i]) * x[i];
        if (std::sqrt(sum / kWindow) < rms) continue;
        found.push_back(strongestFrequency(x.data() + at, kWindow));
    }
    return found;
}

// The colour of the game under a dialog's dimming backdrop (black at alpha 110 of 255).
std::array<int, 3> dimmed(std::array<int, 3> c) {
    for (int& v : c) v = v * 145 / 255;
    return c;
}

RgbaImage readDump(const fs::path& path) {
    const std::string png = kt3test::readFileBytes(path);
    RgbaImage frame;
    std::string error;
    EXPECT_TRUE(decodePng(png.data(), png.size(), frame, &error)) << path << ": " << error;
    return frame;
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
        ASSERT_TRUE(runCaptured({kLauncher.string(), "--iso", kDemoDisc.string(), "--out",
                                 (*dir_ / "game").string(), "--build"},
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
    EXPECT_NE(log.find("I STDOUT   spun the cube for 120 frames, 0 lists failed"),
              std::string::npos)
        << log;

    std::vector<double> brightness; // mean brightness of the cube in each of its frames
    for (const auto& entry : fs::directory_iterator(dumps)) {
        const std::string png = kt3test::readFileBytes(entry.path());
        RgbaImage frame;
        std::string error;
        ASSERT_TRUE(decodePng(png.data(), png.size(), frame, &error))
            << entry.path() << ": " << error;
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

// One run reaches every subsystem: the tune is in the mixer's output (each note at its frequency),
// the greeting's ink where the demo drew it, the dialogs over the game, the save in the console's
// layout; the next run loads that save.
TEST_F(DemoGame, TheTuneTheGreetingAndTheSaveReachTheGameAndTheNextRunLoadsTheSave) {
    const fs::path saveFolder = *dir_ / "game" / "memstick" / "PSP" / "SAVEDATA" / "ULJQ40417DEMO";
    fs::remove_all(saveFolder);
    const fs::path dumps = *dir_ / "text_dumps";
    const fs::path wav = *dir_ / "mix.wav";
    setenv("KT2_DUMP_DIR", dumps.c_str(), 1);
    setenv("KT2_DUMP_EVERY", "10", 1);
    setenv("KT2_AUDIO_DUMP", wav.c_str(), 1);
    const std::string log = play(game(), nullptr);
    unsetenv("KT2_DUMP_DIR");
    unsetenv("KT2_DUMP_EVERY");
    unsetenv("KT2_AUDIO_DUMP");

    const std::vector<std::string> lines = stdoutLines(log);
    for (const char* line :
         {"system language 1, confirm button cross", "sound: a tune of 4 notes ok, a SAS voice ok",
          "load: no saved game yet", "name: \"Kestrel\"",
          "save: run 1 saved in ms0:/PSP/SAVEDATA/ULJQ40417DEMO"}) {
        EXPECT_TRUE(hasLine(lines, line)) << line << "\n" << log;
    }
    // Every character of the greeting but the spaces has ink.
    EXPECT_NE(log.find("I STDOUT   font: wrote the greeting with 29 glyphs, "), std::string::npos)
        << log;
    EXPECT_NE(log.find("I STDOUT   sound: ATRAC3plus music of 1 channel(s), "), std::string::npos)
        << log;
    EXPECT_NE(log.find(" samples ok\n"), std::string::npos) << log;

    // The tune's four notes, the SAS voice (its pitch rounded: 681 / 4096 x 44100 / 28 Hz) and the
    // music's tone (a quarter of the lowest band: 44100 / 128 Hz), each within 1%.
    const std::vector<double> found = windowFrequencies(wavLeft(kt3test::readFileBytes(wav)), 150);
    ASSERT_FALSE(found.empty()) << "the mixer's output is silent";
    for (double expected :
         {440.0, 554.37, 659.26, 880.0, 681 * 44100.0 / 4096 / 28, 44100.0 / 128}) {
        const bool heard = std::any_of(found.begin(), found.end(), [&](double f) {
            return std::fabs(f - expected) <= 0.01 * expected;
        });
        EXPECT_TRUE(heard) << expected << " Hz is not in the mix";
    }

    // The greeting's frames: the demo's green background in the corners, ink along the line from
    // (24, 48) and nowhere below it; with a dialog open the game shows dimmed around its window.
    const std::array<int, 3> background = {0x08, 0x30, 0x18};
    int textFrames = 0, dialogFrames = 0;
    for (const auto& entry : fs::directory_iterator(dumps)) {
        const RgbaImage frame = readDump(entry.path());
        if (frame.width == 0) continue;
        const kt3test::PspPicture picture(frame);
        SCOPED_TRACE(entry.path().filename().string());
        if (picture.cornersAre(background, 4)) {
            ++textFrames;
            int ink = 0, stray = 0;
            for (int y = 20; y < 60; ++y)
                for (int x = 20; x < 300; ++x) ink += !picture.near(x, y, background, 40);
            for (int y = 90; y < 260; y += 2)
                for (int x = 20; x < 460; x += 2) stray += !picture.near(x, y, background, 40);
            EXPECT_GT(ink, 400);
            EXPECT_EQ(stray, 0);
        } else if (picture.cornersAre(dimmed(background), 4)) {
            ++dialogFrames;
            EXPECT_FALSE(picture.near(240, 136, dimmed(background), 8))
                << "a dialog window in the middle";
        }
    }
    EXPECT_GE(textFrames, 3);
    EXPECT_GE(dialogFrames, 3);

    // The save in the console's layout: PARAM.SFO naming the folder, and the game's own file.
    const std::string sfo = kt3test::readFileBytes(saveFolder / "PARAM.SFO");
    EXPECT_EQ(sfo.substr(0, 4), std::string("\0PSF", 4));
    for (const char* text :
         {"SAVEDATA_DIRECTORY", "ULJQ40417DEMO", "KT3 Recompiled Demo", "The demo's save"})
        EXPECT_NE(sfo.find(text), std::string::npos) << text;
    const std::string data = kt3test::readFileBytes(saveFolder / "DATA.BIN");
    ASSERT_EQ(data.size(), 28u);
    EXPECT_EQ(data.substr(0, 8), std::string("D3TK\1\0\0\0", 8));
    EXPECT_EQ(data.substr(8, 8), std::string("Kestrel\0", 8));

    const std::vector<std::string> again = stdoutLines(play(game(), nullptr));
    std::string said; // what the game printed, for a failure
    for (const std::string& line : again) said += line + "\n";
    EXPECT_TRUE(hasLine(again, "load: run 1 named \"Kestrel\"")) << said;
    EXPECT_TRUE(hasLine(again, "save: run 2 saved in ms0:/PSP/SAVEDATA/ULJQ40417DEMO")) << said;
    EXPECT_EQ(kt3test::readFileBytes(saveFolder / "DATA.BIN").substr(4, 1), "\2");
}

// KT2_UTIL_SELFTEST=list, confirm or osk opens a demo dialog at the game's first system-parameter
// call (the demo's first step): it shows over the moving bar until the game's own dialogs.
TEST_F(DemoGame, TheUtilitySelfTestOpensEachDemoDialogOverTheDemo) {
    const std::array<int, 3> grey = {0x20, 0x20, 0x20};
    std::vector<double> middles;
    for (const char* value : {"list", "confirm", "osk"}) {
        SCOPED_TRACE(value);
        const fs::path dumps = *dir_ / (std::string("selftest_") + value);
        setenv("KT2_UTIL_SELFTEST", value, 1);
        setenv("KT2_DUMP_DIR", dumps.c_str(), 1);
        setenv("KT2_DUMP_EVERY", "0", 1);
        setenv("KT2_DUMP_AT", "90", 1);
        const std::string log = play(game(), nullptr);
        unsetenv("KT2_UTIL_SELFTEST");
        unsetenv("KT2_DUMP_DIR");
        unsetenv("KT2_DUMP_EVERY");
        unsetenv("KT2_DUMP_AT");
        EXPECT_NE(log.find("I TEST     sceUtility self test: "), std::string::npos) << log;
        EXPECT_TRUE(hasLine(stdoutLines(log), "drew 120 frames")) << log;

        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dumps)) files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        const RgbaImage frame = readDump(files[0]);
        ASSERT_GT(frame.width, 0);
        const kt3test::PspPicture picture(frame);
        // The bar's grey, dimmed, in the corners; the dialog's window in the middle.
        EXPECT_TRUE(picture.cornersAre(dimmed(grey), 4));
        int covered = 0;
        double sum = 0;
        for (int y = 100; y < 172; y += 2) {
            for (int x = 150; x < 330; x += 2) {
                covered += !picture.near(x, y, dimmed(grey), 6) &&
                           !picture.near(x, y, dimmed({255, 255, 255}), 6);
                const std::array<int, 3> c = picture.at(x, y);
                sum += c[0] + c[1] + c[2];
            }
        }
        EXPECT_GT(covered, 200);
        middles.push_back(sum);
    }
    // Three dialogs of their own: no two pictures alike.
    ASSERT_EQ(middles.size(), 3u);
    EXPECT_NE(middles[0], middles[1]);
    EXPECT_NE(middles[1], middles[2]);
}

} // namespace
} // namespace kt2l

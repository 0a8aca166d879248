// The window and both present paths under a real display (Xvfb with Mesa in CI).
#include "runtime/host/window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"
#include "support/stored_png.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace kt2rt::host;

struct BrightnessLine {
    unsigned swap;
    double mean;
};

std::vector<BrightnessLine> presentChecks(const std::string& log) {
    std::vector<BrightnessLine> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("present check: ");
        BrightnessLine b{};
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at,
                        "present check: swap %u, window 480x272, mean brightness %lf", &b.swap,
                        &b.mean) == 2) {
            lines.push_back(b);
        }
    }
    return lines;
}

class PresentPaths : public ::testing::Test {
protected:
    void SetUp() override {
        kt3test::setEnvironment("KT2_PRESENT_CHECK", "1");
        settings() = GameSettings{};
        settings().WindowWidth = 480;
        settings().WindowHeight = 272;
        settings().VSync = false;
        kt2rt::openLogFile(dir_ / "kt3recomp.log");
    }
    void TearDown() override {
        kt3test::setEnvironment("KT2_SYNC_PRESENT", nullptr);
        kt2rt::openLogFile({});
    }
    std::string log() {
        kt2rt::openLogFile({});
        return kt3test::readFileBytes(dir_ / "kt3recomp.log");
    }

    // Frame n is cleared to grey `level(n)`; each frame is shown before the next one is drawn, so
    // swap n shows frame n. Returns the frame target of the first frame.
    std::uint32_t drawFrames(int count, int (*level)(int)) {
        std::uint32_t first = 0;
        for (int n = 0; n < count; ++n) {
            const std::uint32_t target = frameTarget();
            if (n == 0) first = target;
            glBindFramebuffer(GL_FRAMEBUFFER, target);
            int w = 0, h = 0;
            windowPixelSize(&w, &h);
            glViewport(0, 0, w, h);
            const float v = static_cast<float>(level(n)) / 255.0f;
            glClearColor(v, v, v, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            const std::uint32_t before = swapCount();
            endFrame();
            while (swapCount() == before) SDL_Delay(1);
        }
        return first;
    }

    kt3test::TempDir dir_;
};

// Black frames, except a white one at swap 300.
int checkPicture(int n) { return n == 300 ? 255 : 0; }

// The last two brightness lines: swap 0 black, swap 300 white.
void expectBlackThenWhite(const std::vector<BrightnessLine>& checks, size_t count) {
    ASSERT_EQ(checks.size(), count);
    EXPECT_EQ(checks[count - 2].swap, 0u);
    EXPECT_DOUBLE_EQ(checks[count - 2].mean, 0.0);
    EXPECT_EQ(checks[count - 1].swap, 300u);
    EXPECT_DOUBLE_EQ(checks[count - 1].mean, 255.0);
}

TEST_F(PresentPaths, ThreadedPathShowsTheFramesThroughTheMailbox) {
    ASSERT_TRUE(init("kt3 present test"));
    ASSERT_TRUE(presentsOnThread());
    ASSERT_NE(window(), nullptr);
    int w = 0, h = 0;
    windowPixelSize(&w, &h);
    ASSERT_EQ(w, 480);
    ASSERT_EQ(h, 272);
    EXPECT_NE(drawFrames(301, checkPicture), 0u) << "a slot framebuffer, not the window";
    shutdown();
    EXPECT_EQ(window(), nullptr);

    const std::string text = log();
    EXPECT_NE(text.find("presenting on a separate thread"), std::string::npos);
    EXPECT_NE(text.find("I HOST     OpenGL "), std::string::npos);
    expectBlackThenWhite(presentChecks(text), 2);
}

TEST_F(PresentPaths, SynchronousPathSwapsOncePerFrame) {
#if defined(_WIN32)
    kt3test::setEnvironment("KT2_SYNC_PRESENT", "1"); // Windows keeps no empty variables
#else
    kt3test::setEnvironment("KT2_SYNC_PRESENT", ""); // presence is enough
#endif
    ASSERT_TRUE(init("kt3 present test"));
    ASSERT_FALSE(presentsOnThread());
    EXPECT_EQ(frameTarget(), 0u);
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t before = swapCount();
        endFrame();
        EXPECT_EQ(swapCount(), before + 1);
    }
    shutdown();
    ASSERT_TRUE(init("kt3 present test"));
    EXPECT_EQ(drawFrames(301, checkPicture), 0u);
    shutdown();

    const std::string text = log();
    EXPECT_EQ(text.find("presenting on a separate thread"), std::string::npos);
    // The first run's swap 0 checked too.
    expectBlackThenWhite(presentChecks(text), 3);
}

// A resized window gets a slot of its new size, which the present thread shows as it is.
TEST_F(PresentPaths, SlotsFollowTheWindowSize) {
    settings().WindowWidth = 100000; // beyond any display: kept within it
    settings().WindowHeight = 100000;
    ASSERT_TRUE(init("kt3 present test"));
    SDL_Rect usable{};
    ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable));
    int w = 0, h = 0;
    windowPixelSize(&w, &h);
    EXPECT_LE(w, usable.w);
    EXPECT_LE(h, usable.h);

    SDL_SetWindowSize(window(), 640, 360);
    SDL_SyncWindow(window());
    windowPixelSize(&w, &h);
    ASSERT_EQ(w, 640);
    glBindFramebuffer(GL_FRAMEBUFFER, frameTarget());
    GLint attachment = 0, width = 0;
    // Not among the runtime's entry points; the test loads it itself.
    auto getAttachment = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
    ASSERT_NE(getAttachment, nullptr);
    getAttachment(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                  &attachment);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(attachment));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    EXPECT_EQ(width, 640);
    endFrame();
    shutdown();
}

#if !defined(_WIN32)
// A game whose display does not exist says why and ends with its fatal error at once: the error
// box it would show a person cannot open there and is not waited for.
TEST(Window, OnADisplayThatDoesNotExistTheGameSaysWhyAndEnds) {
    const kt3test::ChildResult child = kt3test::runInChild(
        [] {
            kt3test::setEnvironment("DISPLAY", ":65000");
            kt3test::setEnvironment("CI", nullptr);
            settings() = GameSettings{};
            if (init("kt3 no display")) std::_Exit(3);
            kt2rt::fatal("Could not create the game window");
        },
        20000);
    EXPECT_TRUE(child.exited) << child.standardError;
    EXPECT_EQ(child.exitCode, 1) << child.standardError;
    EXPECT_NE(child.standardError.find("SDL_Init failed: "), std::string::npos)
        << child.standardError;
    EXPECT_NE(child.standardError.find(" E FATAL    Could not create the game window\n"),
              std::string::npos)
        << child.standardError;
}
#endif

// An exit() from any thread while the present thread runs ends the game with its exit code and
// the log whole, buffered debug lines too; the window's state is not destroyed under a running
// present thread (std::terminate, which would end the game by abort).
TEST(Window, AnExitWhileTheFramesArePresentedOnAThreadKeepsItsCodeAndTheLog) {
    kt3test::TempDir dir;
    const struct {
        const char* name;
        bool fromAnotherThread; // the emulation thread waits meanwhile, its frames shown
        int code;
    } cases[] = {
        {"from the emulation thread", false, 7},
        {"from another thread", true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path logPath = dir / ("exit-" + std::to_string(c.code) + ".log");
        const bool fromAnotherThread = c.fromAnotherThread;
        const int code = c.code;
        const kt3test::ChildResult child = kt3test::runInChild([logPath, fromAnotherThread, code] {
            settings() = GameSettings{};
            settings().WindowWidth = 480;
            settings().WindowHeight = 272;
            settings().VSync = false;
            kt2rt::openLogFile(logPath);
            kt2rt::setLogLevel(kt2rt::kLogDebug);
            if (!init("kt3 exit test") || !presentsOnThread()) std::_Exit(3);
            for (int n = 0; n < 5; ++n) {
                glBindFramebuffer(GL_FRAMEBUFFER, frameTarget());
                glClear(GL_COLOR_BUFFER_BIT);
                endFrame();
            }
            while (swapCount() == 0) SDL_Delay(1);
            kt2rt::logMessage(kt2rt::kLogDebug, "TEST", "exit(%d)", code);
            if (!fromAnotherThread) std::exit(code);
            std::thread([code] { std::exit(code); }).detach();
            for (;;) SDL_Delay(1000);
        });
        EXPECT_TRUE(child.exited) << child.standardError;
        EXPECT_EQ(child.exitCode, code) << child.standardError;
        EXPECT_EQ(child.standardError.find("terminate"), std::string::npos) << child.standardError;
        const std::string log = kt3test::readFileBytes(logPath);
        const std::string last = "D TEST     exit(" + std::to_string(code) + ")\n";
        ASSERT_GE(log.size(), last.size()) << log;
        EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    }
}

TEST(WindowIcon, AcceptsAPngAndIgnoresJunk) {
    settings() = GameSettings{};
    kt3test::setEnvironment("KT2_SYNC_PRESENT", "1");
    ASSERT_TRUE(init("kt3 icon test"));
    setWindowIcon({});
    setWindowIcon({1, 2, 3, 4});
    // A 3 x 1 picture: not square, so it is centred on a transparent square.
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    const std::vector<std::uint8_t> png = kt3test::storedPng(3, 1, rgba);
    setWindowIcon(png);
    shutdown();
    kt3test::setEnvironment("KT2_SYNC_PRESENT", nullptr);
}

} // namespace

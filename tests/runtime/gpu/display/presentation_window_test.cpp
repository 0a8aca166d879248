// The game picture and the F1 window in a real window (Xvfb with Mesa in CI).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/frame_dumps.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/png_file_reader.h"
#include "runtime/gpu/presentation.h"
#include "runtime/gpu/render_target.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/input.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "support/temp_dir.h"
#include "support/child_process.h"

namespace {

using namespace kt2rt;

constexpr u32 kFramebuffer = 0x04000000;

class PresentationWindow : public testing::Test {
protected:
    void SetUp() override {
        kt2test::requireGuestMemory();
        host::settings() = GameSettings{};
        host::settings().WindowWidth = 480;
        host::settings().WindowHeight = 272;
        host::settings().VSync = false;
        host::settings().Aspect = 1;
        host::settings().TextureFilter = 0;
        runtimePaths().settingsPath = dir_ / "kt3recomp.ini";
        ASSERT_TRUE(host::init("kt3 presentation test"));
        host::settings().InternalScale = 1;
        gpu::resetRenderTargetsForTesting();
        gpu::resetGeState();
        gpu::frameCounter = 1;
        std::memset(guestPointer(kFramebuffer), 0, 0x200000);
        ASSERT_TRUE(gpu::initPresentPrograms());
    }
    void TearDown() override {
        host::settingsOverlayOpen() = false;
        gpu::resetRenderTargetsForTesting();
        gpu::releasePresentPrograms();
        host::shutdown();
        runtimePaths().settingsPath.clear();
    }

    // The RGBA pixel at picture (x, y), y counted from the top, read from the frame target.
    static u32 pixelAt(u32 target, int x, int y) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
        if (target == 0) glReadBuffer(GL_BACK);
        u32 pixel = 0;
        glReadPixels(x, 271 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
        return pixel;
    }

    static void pressKey(SDL_Scancode code, SDL_Keycode key) {
        for (bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
            e.key.windowID = SDL_GetWindowID(host::window());
            e.key.scancode = code;
            e.key.key = key;
            e.key.down = down;
            SDL_PushEvent(&e);
            frame();
        }
    }

    static void frame() {
        host::pumpEvents();
        gpu::presentFramebuffer(kFramebuffer, 512, 3);
    }

    // A render target for the framebuffer registers (VRAM offset, stride, 8888) with the scissor
    // ending at row scissorEndY.
    static gpu::RenderTarget* bindTarget(u32 offset, u32 stride, u32 scissorEndY = 271) {
        u32* r = gpu::geState().registers;
        r[0x9C] = 0x9C000000 | offset;
        r[0x9D] = 0x9D000000 | stride;
        r[0xD2] = 0xD2000000 | 3;
        r[0xD5] = 0xD5000000 | scissorEndY << 10 | 479;
        r[0x16] = 0x16000000;
        return gpu::bindRenderTarget();
    }

    // Paints a rectangle of PSP pixels of the target in one colour (red in the low byte), as the GE
    // would.
    static void paint(gpu::RenderTarget& t, int x, int y, int w, int h, u32 rgba) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.drawFbo());
        glEnable(GL_SCISSOR_TEST);
        glScissor(x * t.scale, y * t.scale, w * t.scale, h * t.scale);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor((rgba & 0xFF) / 255.0f, (rgba >> 8 & 0xFF) / 255.0f,
                     (rgba >> 16 & 0xFF) / 255.0f, (rgba >> 24) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        gpu::noteTargetDrawn(t);
        gpu::rebindCurrentTarget();
    }

    // The whole 480 x 272 frame target, top row first.
    static std::vector<u32> framePixels(u32 target) {
        std::vector<u32> rows(480 * 272);
        for (int y = 0; y < 272; ++y) {
            for (int x = 0; x < 480; ++x)
                rows[static_cast<size_t>(y * 480 + x)] = pixelAt(target, x, y);
        }
        return rows;
    }

    kt3test::TempDir dir_;
};

// A picture of four quadrants, in each pixel format, appears in the frame target as drawn.
TEST_F(PresentationWindow, AGuestFramebufferOfEachFormatIsShown) {
    struct Format {
        u32 format;
        std::vector<u8> red, green, blue, white;
    };
    const Format formats[] = {
        {0, {0x1F, 0x00}, {0xE0, 0x07}, {0x00, 0xF8}, {0xFF, 0xFF}},
        {1, {0x1F, 0x80}, {0xE0, 0x83}, {0x00, 0xFC}, {0xFF, 0xFF}},
        {2, {0x0F, 0xF0}, {0xF0, 0xF0}, {0x00, 0xFF}, {0xFF, 0xFF}},
        {3, {0xFF, 0, 0, 0xFF}, {0, 0xFF, 0, 0xFF}, {0, 0, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.format);
        const size_t bpp = f.red.size();
        for (int y = 0; y < 272; ++y) {
            for (int x = 0; x < 512; ++x) {
                const std::vector<u8>& c =
                    y < 136 ? (x < 240 ? f.red : f.green) : (x < 240 ? f.blue : f.white);
                std::memcpy(guestPointer(kFramebuffer + static_cast<u32>((y * 512 + x) * bpp)),
                            c.data(), bpp);
            }
        }
        const u32 target = gpu::drawGamePicture(kFramebuffer, 512, f.format);
        EXPECT_NE(target, 0u);
        EXPECT_EQ(pixelAt(target, 10, 10), 0xFF0000FFu);
        EXPECT_EQ(pixelAt(target, 470, 10), 0xFF00FF00u);
        EXPECT_EQ(pixelAt(target, 10, 260), 0xFFFF0000u);
        EXPECT_EQ(pixelAt(target, 470, 260), 0xFFFFFFFFu);
        EXPECT_EQ(pixelAt(target, 239, 135), 0xFF0000FFu);
        EXPECT_EQ(pixelAt(target, 240, 136), 0xFFFFFFFFu);
        host::endFrame();
    }
    // No framebuffer: a black window.
    const u32 target = gpu::drawGamePicture(0, 512, 3);
    EXPECT_EQ(pixelAt(target, 240, 136), 0xFF000000u);
    host::endFrame();
}

// The frame shows the target drawn at the latched address, its first 480 columns and 272 rows at
// any scale, without reading guest memory.
TEST_F(PresentationWindow, ARenderTargetIsShownFromTheGpu) {
    struct Case {
        u32 stride, scissorEndY;
        int scale;
    };
    const Case cases[] = {{512, 271, 1}, {512, 299, 2}, {480, 271, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stride << " wide, scissor end " << c.scissorEndY
                                        << ", scale " << c.scale);
        host::settings().InternalScale = c.scale;
        gpu::RenderTarget* t = bindTarget(0x44000, c.stride, c.scissorEndY);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->scale, c.scale);
        paint(*t, 0, 0, t->width, t->height, 0xFF0000FF);
        paint(*t, 470, 0, 10, 10, 0xFFFFFFFF); // the top right corner of the picture
        if (t->width > 480) paint(*t, 480, 0, t->width - 480, t->height, 0xFF00FF00);
        if (t->height > 272) paint(*t, 0, 272, t->width, t->height - 272, 0xFFFF0000);
        const u32 target = gpu::drawGamePicture(kFramebuffer + 0x44000, c.stride, 3);
        EXPECT_EQ(pixelAt(target, 0, 0), 0xFF0000FFu);
        EXPECT_EQ(pixelAt(target, 475, 5), 0xFFFFFFFFu);
        EXPECT_EQ(pixelAt(target, 479, 140), 0xFF0000FFu) << "columns past 480 stay out";
        EXPECT_EQ(pixelAt(target, 240, 271), 0xFF0000FFu) << "rows past 272 stay out";
        host::endFrame();
        gpu::resetRenderTargetsForTesting();
    }
}

// A framebuffer in main RAM is converted without a target; the rows past the end of RAM are
// black, also when the stride is narrower than the picture.
TEST_F(PresentationWindow, RowsPastTheEndOfRamAreBlack) {
    constexpr u32 kRamEnd = 0x0A000000;
    struct Case {
        u32 stride;
        int shown; // rows whose 480 pixels lie in RAM
    };
    for (const auto [stride, shown] : {Case{512, 100}, Case{256, 99}}) {
        SCOPED_TRACE(stride);
        const u32 address = kRamEnd - 100 * stride * 4;
        std::memset(guestPointer(address), 0xFF, 100 * stride * 4);
        const u32 target = gpu::drawGamePicture(address, stride, 3);
        EXPECT_EQ(pixelAt(target, 10, shown - 1), 0xFFFFFFFFu);
        EXPECT_EQ(pixelAt(target, 10, shown), 0xFF000000u);
        EXPECT_EQ(pixelAt(target, 10, 271), 0xFF000000u);
        host::endFrame();
    }
}

// KT2_SET_SCALE changes the setting in the frame hook; the next present rebuilds the targets.
TEST_F(PresentationWindow, TheScaleScheduleRebuildsTargetsAtTheNextPresent) {
    kt3test::setEnvironment("KT2_SET_SCALE", "3:2");
    gpu::initDumps();
    gpu::RenderTarget* t = bindTarget(0, 512);
    ASSERT_NE(t, nullptr);
    paint(*t, 0, 0, 480, 272, 0xFF0000FF);
    for (u64 f = 1; f <= 4; ++f) {
        gpu::frameCounter = f;
        frame();
        EXPECT_EQ(t->scale, f < 4 ? 1 : 2) << "after frame " << f;
    }
    EXPECT_EQ(pixelAt(gpu::drawGamePicture(kFramebuffer, 512, 3), 240, 136), 0xFF0000FFu)
        << "the picture is kept";
    host::endFrame();
    kt3test::setEnvironment("KT2_SET_SCALE", nullptr);
    gpu::initDumps();
}

TEST_F(PresentationWindow, VramChangedBehindTheGpuIsUploadedAtPresent) {
    gpu::RenderTarget* t = bindTarget(0, 512);
    ASSERT_NE(t, nullptr);
    paint(*t, 0, 0, 480, 272, 0xFF0000FF);
    u32* pixels = reinterpret_cast<u32*>(guestPointer(kFramebuffer));
    pixels[5 * 512 + 5] = 0xFF00FF00;
    setLogLevel(kLogDebug);
    setLogWatchText("changed behind the GPU");
    const u32 before = logWatchHits();
    const u32 target = gpu::drawGamePicture(kFramebuffer, 512, 3);
    EXPECT_EQ(logWatchHits(), before + 1);
    setLogWatchText("");
    setLogLevel(kLogInfo);
    EXPECT_EQ(pixelAt(target, 5, 5), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(target, 6, 5), 0xFF000000u) << "the whole image comes from VRAM";
    host::endFrame();
}

// A staircase edge between black and white: FXAA leaves flat areas alone and puts greys on the
// edge; an FXAA program that does not build leaves the picture as it is.
TEST_F(PresentationWindow, FxaaSmoothsAHardEdge) {
    u32* pixels = reinterpret_cast<u32*>(guestPointer(kFramebuffer));
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 512; ++x)
            pixels[y * 512 + x] = x > 100 + y / 3 ? 0xFFFFFFFF : 0xFF000000;
    }
    ASSERT_NE(bindTarget(0, 512), nullptr);
    auto greys = [](const std::vector<u32>& frame) {
        int n = 0;
        for (u32 p : frame) n += (p & 0xFF) > 16 && (p & 0xFF) < 240;
        return n;
    };
    host::settings().FXAA = false;
    const std::vector<u32> sharp = framePixels(gpu::drawGamePicture(kFramebuffer, 512, 3));
    host::endFrame();
    EXPECT_EQ(greys(sharp), 0);

    host::settings().FXAA = true;
    const std::vector<u32> smooth = framePixels(gpu::drawGamePicture(kFramebuffer, 512, 3));
    host::endFrame();
    EXPECT_GT(greys(smooth), 50);
    EXPECT_EQ(smooth[10 * 480 + 10], 0xFF000000u);
    EXPECT_EQ(smooth[10 * 480 + 400], 0xFFFFFFFFu);

    setLogWatchText("FXAA stays off");
    const u32 before = logWatchHits();
    gpu::rebuildFxaaForTesting("this is no shader");
    EXPECT_EQ(logWatchHits(), before + 1);
    setLogWatchText("");
    EXPECT_EQ(framePixels(gpu::drawGamePicture(kFramebuffer, 512, 3)), sharp);
    host::endFrame();
    gpu::rebuildFxaaForTesting(nullptr);
}

// An unchanged render-target frame is shown from the last FXAA pass; a draw into the target or
// VRAM changed behind the GPU makes a new pass, and a framebuffer in RAM is smoothed every time.
TEST_F(PresentationWindow, FxaaRunsAgainOnlyWhenTheFrameChanged) {
    u32* pixels = reinterpret_cast<u32*>(guestPointer(kFramebuffer));
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 512; ++x)
            pixels[y * 512 + x] = x > 100 + y / 3 ? 0xFFFFFFFF : 0xFF000000;
    }
    host::settings().FXAA = true;
    gpu::RenderTarget* t = bindTarget(0, 512);
    ASSERT_NE(t, nullptr);
    auto present = [](u32 address) {
        const std::vector<u32> shown = framePixels(gpu::drawGamePicture(address, 512, 3));
        host::endFrame();
        return shown;
    };
    const u64 first = gpu::fxaaPassCount();
    const std::vector<u32> smooth = present(kFramebuffer);
    EXPECT_EQ(gpu::fxaaPassCount(), first + 1);
    EXPECT_EQ(present(kFramebuffer), smooth) << "the same picture from the last pass";
    EXPECT_EQ(gpu::fxaaPassCount(), first + 1);

    paint(*t, 300, 100, 20, 20, 0xFF0000FF);
    const std::vector<u32> painted = present(kFramebuffer);
    EXPECT_EQ(gpu::fxaaPassCount(), first + 2);
    EXPECT_EQ(painted[110 * 480 + 310], 0xFF0000FFu);

    for (int y = 200; y < 210; ++y) std::fill_n(pixels + y * 512 + 20, 10, 0xFF00FF00u);
    const std::vector<u32> written = present(kFramebuffer);
    EXPECT_EQ(gpu::fxaaPassCount(), first + 3);
    EXPECT_EQ(written[205 * 480 + 25], 0xFF00FF00u) << "the CPU's write is shown";

    constexpr u32 kRamFramebuffer = 0x08800000;
    present(kRamFramebuffer);
    present(kRamFramebuffer);
    EXPECT_EQ(gpu::fxaaPassCount(), first + 5);
}

// KT2_DUMP_EVERY=0 with KT2_DUMP_AT=5,7 writes exactly those frames, each equal to the picture;
// an unwritable folder only logs.
TEST_F(PresentationWindow, FrameDumpsWriteThePresentedFrame) {
    u32* pixels = reinterpret_cast<u32*>(guestPointer(kFramebuffer));
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 512; ++x)
            pixels[y * 512 + x] = 0xFF000000u | static_cast<u32>(x) << 8 | static_cast<u32>(y);
    }
    const std::filesystem::path folder = dir_.path() / u8"d\u00FCmps";
    kt3test::setEnvironment("KT2_DUMP_DIR", folder.string().c_str());
    kt3test::setEnvironment("KT2_DUMP_EVERY", "0");
    kt3test::setEnvironment("KT2_DUMP_AT", "5,7");
    gpu::initDumps();
    for (u64 f = 1; f <= 8; ++f) {
        gpu::frameCounter = f;
        frame();
    }
    gpu::shutdownDumps();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame_000005.png", "frame_000007.png"}));
    kt2test::PngPixels png;
    ASSERT_TRUE(kt2test::readPngFile(folder / "frame_000005.png", png));
    ASSERT_EQ(png.width, 480);
    ASSERT_EQ(png.height, 272);
    int wrong = 0;
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x)
            wrong += png.rgba[static_cast<size_t>(y * 480 + x)] != pixels[y * 512 + x];
    }
    EXPECT_EQ(wrong, 0);

    kt3test::writeFileBytes(dir_ / "file", "x");
    kt3test::setEnvironment("KT2_DUMP_DIR", (dir_ / "file" / "sub").string().c_str());
    gpu::initDumps();
    setLogWatchText("could not write");
    const u32 before = logWatchHits();
    for (u64 f = 5; f <= 7; ++f) {
        gpu::frameCounter = f;
        frame();
    }
    gpu::shutdownDumps();
    EXPECT_EQ(logWatchHits(), before + 2);
    setLogWatchText("");
    for (const char* name : {"KT2_DUMP_DIR", "KT2_DUMP_EVERY", "KT2_DUMP_AT"})
        kt3test::setEnvironment(name, nullptr);
    gpu::initDumps();
}

TEST_F(PresentationWindow, F1OpensTheSettingsWindowAndAChangeIsSavedOnce) {
    const char* title = "Settings (F1 to close)";
    // A frame slowed down by a loaded machine must not turn one key press into a repeat.
    ImGui::GetIO().KeyRepeatDelay = 1000.0f;
    // The display's keyboard focus follows its pointer, which the launcher's window tests move
    // beside this one: a focus lost in the frame of a press would clear the key before it counts.
    ImGui::GetIO().ConfigDebugIgnoreFocusLoss = true;
    frame();
    EXPECT_EQ(ImGui::FindWindowByName(title), nullptr);
    pressKey(SDL_SCANCODE_F1, SDLK_F1);
    ASSERT_TRUE(host::settingsOverlayOpen());
    frame();
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->WasActive);
    EXPECT_FALSE(std::filesystem::exists(runtimePaths().settingsPath))
        << "nothing changed, nothing written";

    // Keyboard navigation to "V-Sync", past the window-mode combo, and Space ticks it.
    // The window opens with the Display header under the nav cursor.
    for (int i = 0; i < 2; ++i) pressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
    ASSERT_EQ(ImGui::GetCurrentContext()->NavId, window->GetID("V-Sync"));
    pressKey(SDL_SCANCODE_SPACE, SDLK_SPACE);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(host::settings().VSync) << "V-Sync ticked";
    const std::string saved = kt3test::readFileBytes(runtimePaths().settingsPath);
    EXPECT_NE(saved.find("VSync=1\r\n"), std::string::npos) << saved;
    EXPECT_EQ(host::settingsSaveError(), "");

    // A save that fails is logged and shown in the window until one works.
    const std::filesystem::path good = runtimePaths().settingsPath;
    runtimePaths().settingsPath = dir_ / "missing" / "kt3recomp.ini";
    setLogWatchText("could not save the settings to ");
    const u32 failures = logWatchHits();
    pressKey(SDL_SCANCODE_SPACE, SDLK_SPACE);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(host::settings().VSync) << "V-Sync unticked";
    EXPECT_EQ(logWatchHits(), failures + 1);
    setLogWatchText("");
    EXPECT_NE(host::settingsSaveError().find("missing"), std::string::npos)
        << host::settingsSaveError();
    runtimePaths().settingsPath = good;
    pressKey(SDL_SCANCODE_SPACE, SDLK_SPACE);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(host::settingsSaveError(), "");
    EXPECT_EQ(kt3test::readFileBytes(good), saved);

    pressKey(SDL_SCANCODE_F1, SDLK_F1);
    EXPECT_FALSE(host::settingsOverlayOpen());
    frame();
    EXPECT_FALSE(ImGui::FindWindowByName(title)->WasActive);
}

} // namespace

// The game picture and the F1 window in a real window (Xvfb with Mesa in CI).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/gpu/presentation.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/input.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "support/temp_dir.h"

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
        ASSERT_TRUE(gpu::initPresentPrograms());
    }
    void TearDown() override {
        host::settingsOverlayOpen() = false;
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
                const std::vector<u8>& c = y < 136 ? (x < 240 ? f.red : f.green) : (x < 240 ? f.blue : f.white);
                std::memcpy(guestPointer(kFramebuffer + static_cast<u32>((y * 512 + x) * bpp)), c.data(), bpp);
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

TEST_F(PresentationWindow, F1OpensTheSettingsWindowAndAChangeIsSavedOnce) {
    const char* title = "Settings (F1 to close)";
    frame();
    EXPECT_EQ(ImGui::FindWindowByName(title), nullptr);
    pressKey(SDL_SCANCODE_F1, SDLK_F1);
    ASSERT_TRUE(host::settingsOverlayOpen());
    frame();
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->WasActive);
    EXPECT_FALSE(std::filesystem::exists(runtimePaths().settingsPath)) << "nothing changed, nothing written";

    // Keyboard navigation to "V-Sync", past the window-mode combo, and Space ticks it.
    // The window opens with the Display header under the nav cursor.
    for (int i = 0; i < 2; ++i) pressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
    ASSERT_EQ(ImGui::GetCurrentContext()->NavId, window->GetID("V-Sync"));
    pressKey(SDL_SCANCODE_SPACE, SDLK_SPACE);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(host::settings().VSync) << "V-Sync ticked";
    const std::string saved = kt3test::readFileBytes(runtimePaths().settingsPath);
    EXPECT_NE(saved.find("VSync=1\r\n"), std::string::npos) << saved;

    pressKey(SDL_SCANCODE_F1, SDLK_F1);
    EXPECT_FALSE(host::settingsOverlayOpen());
    frame();
    EXPECT_FALSE(ImGui::FindWindowByName(title)->WasActive);
}

} // namespace

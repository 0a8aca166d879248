#pragma once
// A hidden window with an OpenGL 3.3 core context and the entry points loaded, guest memory with
// VRAM cleared, fresh GE registers and render targets, and the default settings: the renderer's
// GL code runs on it as on the game's context (Xvfb with Mesa in CI).

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/gpu/presentation.h"
#include "runtime/gpu/render_target.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/settings.h"

namespace kt2test {

// Opens a hidden 64x64 window with a GL 3.3 core context and loads the GL functions.
inline void openGlWindow(const char* title, SDL_Window*& window, SDL_GLContext& context) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow(title, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ASSERT_TRUE(kt2rt::host::loadGlFunctions());
}

class GlTest : public testing::Test {
protected:
    static void SetUpTestSuite() { openGlWindow("kt3 gl test", window_, context_); }
    static void TearDownTestSuite() {
        kt2rt::gpu::resetRenderTargetsForTesting();
        kt2rt::gpu::releasePresentPrograms(); // the next suite's context would reuse their names
        SDL_GL_DestroyContext(context_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    void SetUp() override {
        requireGuestMemory();
        std::memset(kt2rt::guestPointer(kt2rt::gpu::kVramBase), 0, 0x200000);
        kt2rt::host::settings() = GameSettings{};
        kt2rt::host::settings().InternalScale = 1;
        kt2rt::gpu::resetRenderTargetsForTesting();
        kt2rt::gpu::resetGeState();
        kt2rt::gpu::gpuStats = {};
        kt2rt::gpu::frameCounter = 1;
    }

    // Framebuffer registers: VRAM offset, stride, format, and the scissor end row.
    static void setFramebuffer(u32 offset, u32 stride, u32 format, u32 scissorEndY = 271) {
        u32* r = kt2rt::gpu::geState().registers;
        r[0x9C] = 0x9C000000 | offset;
        r[0x9D] = 0x9D000000 | stride;
        r[0xD2] = 0xD2000000 | format;
        r[0xD5] = 0xD5000000 | scissorEndY << 10 | 479;
        r[0x16] = 0x16000000;
    }

    // Clears the target's draw FBO to an RGBA8 colour (red in the low byte), as if the GE drew.
    static void fillTarget(kt2rt::gpu::RenderTarget& t, u32 rgba) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.drawFbo());
        glDisable(GL_SCISSOR_TEST);
        glClearColor((rgba & 0xFF) / 255.0f, (rgba >> 8 & 0xFF) / 255.0f,
                     (rgba >> 16 & 0xFF) / 255.0f, (rgba >> 24) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        kt2rt::gpu::noteTargetDrawn(t);
        kt2rt::gpu::rebindCurrentTarget();
    }

    // The target's pixel at PSP (x, y), from its single-sample colour.
    static u32 targetPixel(kt2rt::gpu::RenderTarget& t, int x, int y) {
        kt2rt::gpu::resolveRenderTarget(t);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
        u32 pixel = 0;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x * t.scale, y * t.scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
        kt2rt::gpu::rebindCurrentTarget();
        return pixel;
    }

    static u8* vram(u32 offset) { return kt2rt::guestPointer(kt2rt::gpu::kVramBase + offset); }

    static inline SDL_Window* window_ = nullptr;
    static inline SDL_GLContext context_ = nullptr;
};

} // namespace kt2test

#pragma once
// The GL test fixture with the renderer's draw side installed: the ge program, the OpenGL draw
// backend with the texture cache, and fresh draw set-up and textures for every test.

#include "runtime/gpu/display/gl_fixture.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/gl_draw_backend.h"
#include "runtime/gpu/prim_draw.h"
#include "runtime/gpu/texture_cache.h"

namespace kt2test {

class GlDrawTest : public GlTest {
protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        kt2rt::gpu::initDrawPath();
        kt2rt::gpu::installGlDrawing();
    }
    static void TearDownTestSuite() {
        kt2rt::gpu::uninstallGlDrawing();
        kt2rt::gpu::releaseDrawPath();
        GlTest::TearDownTestSuite();
    }
    void SetUp() override {
        GlTest::SetUp();
        kt2rt::gpu::buildDirtyTable();
        kt2rt::gpu::resetPrimDrawForTesting();
        kt2rt::gpu::resetDrawShadow();
        kt2rt::gpu::clearTextureCache();
    }

    // The colour at PSP pixel (x, y) of the 512-wide 8888 framebuffer at VRAM offset, alpha
    // left out.
    static u32 pixelRgb(int x, int y, u32 offset = 0) {
        kt2rt::gpu::RenderTarget* t = kt2rt::gpu::findRenderTarget(offset, 512, 3);
        EXPECT_NE(t, nullptr);
        return t ? targetPixel(*t, x, y) & 0xFFFFFF : 0;
    }
};

} // namespace kt2test

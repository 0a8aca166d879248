// The draw path and render targets together: batches land in the current target at its render
// scale and mark it drawn, a pending batch is drawn into the old target before a switch, nothing
// is drawn without a target, and GL state a target changes behind the draw path is set again.
#include <gtest/gtest.h>

#include "runtime/gpu/display/gl_fixture.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/draw_registers.h"
#include "runtime/gpu/draw_state.h"

namespace {

namespace g = kt2rt::gpu;

class TargetDrawing : public kt2test::GlTest {
protected:
    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        g::initDrawPath();
    }
    static void TearDownTestSuite() {
        g::releaseDrawPath();
        GlTest::TearDownTestSuite();
    }

    // The draw state of an ordinary draw with the registers over it; the framebuffer registers
    // are set afterwards, since the state is built from fresh GE registers.
    static g::DrawState drawState(const kt2test::GeRegisters& registers = {}) {
        kt2test::setDrawRegisters(registers);
        g::DrawState d;
        g::buildDrawState(d, 0, g::DrawInputs{});
        return d;
    }

    // Queues a quad over the whole viewport in one colour (RGBA, red in the low byte).
    static void quad(const g::DrawState& d, u32 rgba) {
        g::setDrawState(d);
        const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        g::BatchVertex* v = g::allocBatch(6);
        for (int i = 0; i < 6; ++i) {
            v[i] = g::BatchVertex{{corners[i][0], corners[i][1], 0, 1}, {0, 0, 1}, {}, {}};
            for (int k = 0; k < 4; ++k) {
                v[i].c0[k] = static_cast<u8>(rgba >> (8 * k));
                v[i].c1[k] = 0;
            }
        }
    }
};

TEST_F(TargetDrawing, BatchesLandInTheCurrentTargetAtItsScaleAndMarkItDrawn) {
    kt2rt::host::settings().InternalScale = 2;
    const g::DrawState opaque = drawState();
    setFramebuffer(0x0, 512, 3);
    g::RenderTarget* a = g::bindRenderTarget();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->scale, 2);
    g::frameCounter = 5;
    quad(opaque, 0xFF0000FF);
    g::flushBatch();
    EXPECT_EQ(targetPixel(*a, 0, 0) & 0xFFFFFF, 0x0000FFu) << "alpha is masked";
    EXPECT_EQ(targetPixel(*a, 479, 271) & 0xFFFFFF, 0x0000FFu)
        << "the scissor covers the scaled target";
    EXPECT_TRUE(a->drawn);
    EXPECT_EQ(a->lastDrawnFrame, 5u);

    // A batch still pending when the framebuffer moves belongs to the old target.
    quad(opaque, 0xFFFF0000);
    setFramebuffer(0x88000, 512, 3);
    g::RenderTarget* b = g::bindRenderTarget();
    ASSERT_NE(b, a);
    EXPECT_EQ(targetPixel(*a, 100, 100) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(targetPixel(*b, 100, 100), 0u);
    EXPECT_FALSE(b->drawn);

    // Without a target the batch is dropped.
    g::resetRenderTargetsForTesting();
    const u64 calls = g::drawCallCount();
    quad(opaque, 0xFF00FF00);
    g::flushBatch();
    EXPECT_EQ(g::drawCallCount(), calls);
}

TEST_F(TargetDrawing, StateATargetChangesBehindTheDrawPathIsSetAgain) {
    // Alpha blending: source alpha, one minus source alpha.
    const g::DrawState blended = drawState({{0x21, 1}, {0xDF, 2 | 3 << 4}});
    setFramebuffer(0x0, 512, 3);
    g::RenderTarget* t = g::bindRenderTarget();
    ASSERT_NE(t, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fillTarget(*t, 0xFF000000);
        quad(blended, 0x800000FF);
        g::flushBatch();
        const u32 red = targetPixel(*t, 10, 10) & 0xFF;
        EXPECT_NEAR(static_cast<int>(red), 128, 2) << "half the red over black";
        // An upload draws with blending off; the next batch must switch it on again.
        g::uploadVramToTarget(*t);
    }
}

} // namespace

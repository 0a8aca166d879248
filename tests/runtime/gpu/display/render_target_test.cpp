// Render targets on a real GL context: picking, growing and replacing targets, the way pixels
// move between a target and its VRAM image, scale and MSAA changes, mirrored block transfers.
#include "runtime/gpu/render_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/gpu/display/gl_fixture.h"

namespace {

using namespace kt2rt::gpu;
using kt2test::GlTest;

// Checks how render targets follow the framebuffer registers and how pixels travel between GL
// textures and guest memory. A test sets the registers with setFramebuffer and then calls
// bindRenderTarget, in that order, since the bind picks, grows or replaces the target and uploads
// changed VRAM. fillTarget puts a colour on the GPU side, and results are read back with
// targetPixel or straight from guest memory. Targets, settings and frameCounter outlive a single
// call, so the steps inside a test build on each other.
class RenderTargets : public GlTest {};

u16 read16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

// The steps share one set of targets and must stay in this order: a Same step is compared with the
// target of the step just before it, and the Replaced step relies on the 8888 target left at
// offset 0.
TEST_F(RenderTargets, HeightReuseAndReplaceRules) {
    struct Step {
        const char* what;
        // scissorEndY is the last row included, so 299 asks for 300 rows and 99 for 100.
        u32 offset, stride, format, scissorEndY;
        int width, height;
        enum { New, Same, Replaced } kind;
    };
    const Step steps[] = {
        {"full 512 scissor on a wide buffer is one screen", 0x0, 512, 3, 511, 512, 272, Step::New},
        {"scissor end 299 grows the same target", 0x0, 512, 3, 299, 512, 300, Step::Same},
        {"a smaller scissor keeps the height", 0x0, 512, 3, 100, 512, 300, Step::Same},
        {"565 at the same place replaces the 8888 target", 0x0, 512, 0, 271, 512, 272,
         Step::Replaced},
        {"4444 shares the 16-bit target", 0x0, 512, 2, 271, 512, 272, Step::Same},
        {"a narrow buffer takes the scissor height", 0x88000, 64, 1, 99, 64, 100, Step::New},
        {"strides beyond 1024 are cut to 1024 pixels wide", 0x100000, 1200, 3, 271, 1024, 272,
         Step::New},
    };
    RenderTarget* previous = nullptr;
    // Expected length of the target list. New steps alone raise it, so the table ends with three
    // targets, at 0x0, 0x88000 and 0x100000.
    size_t count = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        setFramebuffer(s.offset, s.stride, s.format, s.scissorEndY);
        RenderTarget* t = bindRenderTarget();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t, currentRenderTarget());
        EXPECT_EQ(t->width, s.width);
        EXPECT_EQ(t->height, s.height);
        EXPECT_EQ(t->format, s.format);
        if (s.kind == Step::Same) {
            EXPECT_EQ(t, previous);
        }
        if (s.kind == Step::New) ++count;
        EXPECT_EQ(renderTargets().size(), count);
        // Format 3 is looked up because the target that had to go was 8888; s.format already names
        // its successor.
        if (s.kind == Step::Replaced) {
            EXPECT_EQ(findRenderTarget(s.offset, s.stride, 3), nullptr);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, t->drawFbo());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        previous = t;
    }
    // Stride 0 describes no buffer, so the bind gives null.
    setFramebuffer(0, 0, 3);
    EXPECT_EQ(bindRenderTarget(), nullptr);
}

TEST_F(RenderTargets, AGrownTargetKeepsItsPicture) {
    setFramebuffer(0, 512, 3);
    RenderTarget* t = bindRenderTarget();
    fillTarget(*t, 0xFF3366CC);
    // Last row 399 asks for 400 rows. The pointer must stay the same while the storage behind it
    // grows.
    setFramebuffer(0, 512, 3, 399);
    ASSERT_EQ(bindRenderTarget(), t);
    EXPECT_EQ(t->height, 400);
    EXPECT_EQ(targetPixel(*t, 10, 100), 0xFF3366CCu);
    EXPECT_EQ(targetPixel(*t, 10, 350), 0u) << "rows below the old height start cleared";
}

// A target cleared to one colour is read back into VRAM in each format's packing.
TEST_F(RenderTargets, ReadbackPacksEachFormatExactly) {
    // R 204, G 102, B 51, A 153.
    const u32 colour = 0x993366CC;
    struct Case {
        u32 format;
        u32 expected;
    };
    // Red takes the lowest bits. In 565, R 204 becomes 204 >> 3 = 25, G 102 becomes 102 >> 2 = 25
    // and B 51 becomes 6; in 5551 green has five bits, 102 >> 3 = 12. Rounding gives the same
    // numbers as dropping bits here, so the table does not tell the two apart.
    const Case cases[] = {
        {0, 25u | 25u << 5 | 6u << 11},
        {1, 25u | 12u << 5 | 6u << 10 | 1u << 15},
        {2, 12u | 6u << 4 | 3u << 8 | 9u << 12},
        {3, colour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        resetRenderTargetsForTesting();
        // The marker bytes cover more than the 0x88000 bytes of a 512 x 272 image at 4 bytes per
        // pixel, so a byte the readback leaves alone can be recognised.
        std::memset(vram(0), 0xEE, 0x100000);
        setFramebuffer(0, 512, c.format);
        RenderTarget* t = bindRenderTarget();
        fillTarget(*t, colour);
        // The rectangle spans columns 3 to 6 and rows 2 to 3. So (6, 3) is its last pixel, and (7,
        // 2) and (3, 4) are the nearest ones outside.
        readbackRenderTarget(*t, 3, 2, 4, 2);
        const u32 bpp = t->bpp();
        // Rows are 512 pixels apart, the stride set above: (3, 2) is byte 4108 at 4 bytes per
        // pixel and 2054 at 2.
        auto at = [&](int x, int y) {
            return vram(bpp * (static_cast<u32>(y) * 512 + static_cast<u32>(x)));
        };
        auto value = [&](const u8* p) {
            return bpp == 4 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24)
                            : read16(p);
        };
        EXPECT_EQ(value(at(3, 2)), c.expected);
        EXPECT_EQ(value(at(6, 3)), c.expected);
        EXPECT_EQ(at(7, 2)[0], 0xEE) << "outside the rectangle VRAM stays";
        EXPECT_EQ(at(3, 4)[0], 0xEE);
        // Rows -5 to 4 still overlap the target, but column 600 lies past its 512 pixels, which
        // leaves no width to copy.
        readbackRenderTarget(*t, 600, -5, 10, 10); // clamped to nothing
        EXPECT_EQ(at(0, 0)[0], 0xEE);
    }
}

TEST_F(RenderTargets, CpuWritesToVramAreUploadedWhenTheTargetBecomesCurrent) {
    setFramebuffer(0, 512, 3);
    RenderTarget* a = bindRenderTarget();
    fillTarget(*a, 0xFF00FF00);
    setFramebuffer(0x88000, 512, 3);
    RenderTarget* b = bindRenderTarget();
    fillTarget(*b, 0xFFFF0000);

    // Alternating without CPU writes uploads nothing, in this frame or a later one.
    for (int i = 0; i < 3; ++i) {
        ++frameCounter;
        setFramebuffer(0, 512, 3);
        ASSERT_EQ(bindRenderTarget(), a);
        setFramebuffer(0x88000, 512, 3);
        ASSERT_EQ(bindRenderTarget(), b);
    }
    EXPECT_TRUE(a->drawn);
    EXPECT_EQ(targetPixel(*a, 5, 5), 0xFF00FF00u);
    // Each bind here changes the current target: two at the start plus three rounds of two make 8.
    EXPECT_EQ(gpuStats.fbsw, 8u);

    // The CPU writes a pixel of a's image; the next switch to a uploads it.
    ++frameCounter;
    const u8 pixel[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(vram(4 * (5 * 512 + 5)), pixel, 4);
    // The whole image is uploaded, not just the changed pixel: (6, 5) loses its green, which
    // existed on the GPU alone, and takes the zero in VRAM. The upload also clears drawn.
    setFramebuffer(0, 512, 3);
    ASSERT_EQ(bindRenderTarget(), a);
    EXPECT_FALSE(a->drawn);
    EXPECT_EQ(targetPixel(*a, 5, 5), 0x44332211u);
    EXPECT_EQ(targetPixel(*a, 6, 5), 0u) << "the rest of VRAM was never read back";
}

TEST_F(RenderTargets, UploadConvertsEach16BitFormat) {
    struct Case {
        u32 format;
        u16 pixel;
        u32 rgba;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0xF81F, 0x00FF00FF},       // 565: red and blue full, alpha 0
        {1, 0x8000 | 31 << 5, 0xFF00FF00}, // 5551: green with the alpha bit
        {2, 0x1234, 0x11223344},       // 4444: each nibble times 17
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        resetRenderTargetsForTesting();
        // A new target loads its picture from VRAM when first bound, so the pixel is written
        // before the bind. In 0x1234 the lowest nibble 4 is red, 4 * 17 = 0x44, and the top nibble
        // 1 is alpha, 0x11.
        vram(0x40000)[0] = static_cast<u8>(c.pixel);
        vram(0x40000)[1] = static_cast<u8>(c.pixel >> 8);
        setFramebuffer(0x40000, 512, c.format);
        RenderTarget* t = bindRenderTarget();
        EXPECT_EQ(targetPixel(*t, 0, 0), c.rgba);
    }
}

TEST_F(RenderTargets, AScaleChangeRebuildsTargetsAndKeepsTheirPictures) {
    int cleared = 0;
    // The hook is a lambda without captures, so it reaches the counter through a static pointer.
    // That pointer refers to a local of this test, so the hook must be set back to null before the
    // test ends.
    static int* clearCount = nullptr;
    clearCount = &cleared;
    renderTargetHooks().clearTextureCache = [] { ++*clearCount; };
    setFramebuffer(0, 512, 3);
    RenderTarget* t = bindRenderTarget();
    fillTarget(*t, 0xFF204080);
    const int before = cleared;

    // The setting takes effect in applyRenderScale, which resizes the storage behind the same
    // RenderTarget: 512 x 272 at scale 2 is 1024 x 544. t stays valid, and its texture name is
    // read again afterwards.
    kt2rt::host::settings().InternalScale = 2;
    applyRenderScale();
    EXPECT_EQ(renderScale(), 2);
    EXPECT_EQ(t->scale, 2);
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, t->colorTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 544);
    EXPECT_EQ(targetPixel(*t, 100, 100), 0xFF204080u);
    EXPECT_EQ(cleared, before + 1);
    applyRenderScale();
    EXPECT_EQ(cleared, before + 1) << "an unchanged setting rebuilds nothing";
    renderTargetHooks().clearTextureCache = nullptr;
}

TEST_F(RenderTargets, MsaaSettingsAreClampedToWhatGlAllows) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // Halves the count until GL accepts it and treats a single sample as off. With a
    // GL_MAX_SAMPLES of 4, 8 becomes 4; with 1, it falls to 1 and the result is 0.
    auto clamp = [&](int n) {
        while (n > maxSamples) n /= 2;
        return n >= 2 ? n : 0;
    };
    // Settings are cut to a power of two no higher than 8, then to the GL limit: 5 gives 4, 16
    // gives 8. The row for 3 expects 2 unclamped, so it needs a GL that allows two samples.
    const struct {
        int msaa, samples;
    } cases[] = {{1, 0}, {3, 2}, {5, clamp(4)}, {16, clamp(8)}, {8, clamp(8)}};
    setFramebuffer(0, 512, 3);
    RenderTarget* t = bindRenderTarget();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msaa);
        kt2rt::host::settings().MSAA = c.msaa;
        applyRenderScale();
        EXPECT_EQ(renderSamples(), c.samples);
        EXPECT_EQ(t->samples, c.samples);
        glBindFramebuffer(GL_FRAMEBUFFER, t->drawFbo());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        fillTarget(*t, 0xFF112233);
        EXPECT_EQ(targetPixel(*t, 1, 1), 0xFF112233u);
    }
}

TEST_F(RenderTargets, TransfersBetweenTargetsAreMirroredOnTheGpu) {
    setFramebuffer(0, 512, 3);
    RenderTarget* src = bindRenderTarget();
    fillTarget(*src, 0xFF0000FF);
    setFramebuffer(0x88000, 512, 3);
    RenderTarget* dst = bindRenderTarget();
    fillTarget(*dst, 0xFF00FF00);

    // 16 x 8 pixels from (10, 20) of the source to (100, 50) of the destination.
    ASSERT_TRUE(copyBlockWithTargets(0x04000000, 512, 10, 20, 0x04088000, 512, 100, 50, 16, 8, 4));
    // Columns 100 to 115 and rows 50 to 57 turn red; column 116 and row 58 are the first ones
    // outside and stay green.
    EXPECT_EQ(targetPixel(*dst, 100, 50), 0xFF0000FFu);
    EXPECT_EQ(targetPixel(*dst, 115, 57), 0xFF0000FFu);
    EXPECT_EQ(targetPixel(*dst, 116, 57), 0xFF00FF00u);
    EXPECT_EQ(targetPixel(*dst, 100, 58), 0xFF00FF00u);
    EXPECT_EQ(vram(0x88000 + 4 * (50 * 512 + 100))[0], 0)
        << "no readback: guest memory got the stale VRAM";

    // A readback of the destination agrees with what the GPU shows.
    readbackRenderTarget(*dst, 0, 0, 512, 272);
    EXPECT_EQ(vram(0x88000 + 4 * (50 * 512 + 100))[0], 0xFF);
    EXPECT_EQ(vram(0x88000 + 4 * (50 * 512 + 116))[1], 0xFF);

    // A transfer from a drawn target into RAM reads the rectangle back first.
    std::memset(kt2rt::guestPointer(0x08800000), 0, 64);
    EXPECT_TRUE(copyBlockWithTargets(0x04000000, 512, 10, 20, 0x08800000, 16, 0, 0, 16, 8, 4));
    EXPECT_EQ(kt2rt::guestPointer(0x08800000)[0], 0xFF);
    EXPECT_EQ(kt2rt::guestPointer(0x08800000)[3], 0xFF);

    // RAM into a target: the destination shows the guest pixels.
    u8* ram = kt2rt::guestPointer(0x08900000);
    for (int i = 0; i < 4 * 4; i += 4) std::memcpy(ram + i, "\x10\x20\x30\x40", 4);
    EXPECT_TRUE(copyBlockWithTargets(0x08900000, 4, 0, 0, 0x04088000, 512, 0, 0, 4, 1, 4));
    EXPECT_EQ(targetPixel(*dst, 3, 0), 0x40302010u);
    // With RAM at both ends no target is involved, and the result is false.
    EXPECT_FALSE(copyBlockWithTargets(0x08900000, 4, 0, 0, 0x08A00000, 4, 0, 0, 4, 1, 4));
}

TEST_F(RenderTargets, TexturesFindTheLatestDrawnTarget) {
    setFramebuffer(0, 512, 3);
    RenderTarget* a = bindRenderTarget();
    int x = -1, y = -1;
    EXPECT_EQ(findTargetForTexture(0x04000000, 512, 3, &x, &y), nullptr) << "never drawn";
    fillTarget(*a, 0xFF000000);
    // The byte offset 4 * (7 * 512 + 9) = 14372 splits back into row 7 and column 9 of the
    // 512-pixel stride.
    EXPECT_EQ(findTargetForTexture(0x04000000 + 4 * (7 * 512 + 9), 512, 3, &x, &y), a);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(findTargetForTexture(0x04000000, 256, 3, &x, &y), nullptr) << "other buffer width";
    EXPECT_EQ(findTargetForTexture(0x04000000, 512, 1, &x, &y), nullptr) << "16-bit texture";
    EXPECT_EQ(findTargetForTexture(0x04000000, 0, 5, &x, &y), a)
        << "indexed formats take any target";
    // Sampling a texture that is also being drawn into is undefined in GL, so the current target
    // must hand out a different texture.
    EXPECT_NE(sampleTargetTexture(*a), a->colorTexture)
        << "the current target is sampled through a copy";
}

TEST_F(RenderTargets, TargetsUnusedFor600FramesAreEvictedUnlessCurrent) {
    setFramebuffer(0, 512, 3);
    RenderTarget* a = bindRenderTarget();
    setFramebuffer(0x88000, 512, 3);
    RenderTarget* b = bindRenderTarget();
    fillTarget(*b, 0xFF000000);
    // Both targets were bound in the same frame. The two calls fix the limit to the frame: at 601
    // both stay, at 602 a goes.
    frameCounter = 601;
    evictRenderTargets();
    EXPECT_EQ(renderTargets().size(), 2u);
    frameCounter = 602;
    evictRenderTargets();
    // The list owns its targets, so after the eviction a points to a destroyed object and must not
    // be read.
    ASSERT_EQ(renderTargets().size(), 1u) << "a went, b is current";
    EXPECT_EQ(renderTargets()[0].get(), b);
    (void)a;
}

} // namespace

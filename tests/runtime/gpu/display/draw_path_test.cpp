// The GL draw path under a real context (Xvfb with Mesa in CI): the "ge" program builds, and
// pixels read back from a small framebuffer show each blend equation and a spread of factors,
// the alpha and colour tests, clear mode with stencil, fog, the depth-range test and logic ops;
// batches merge while the state holds and split when it changes; a texture uploaded behind the
// draw path does not replace the one it draws with.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/gpu/display/gl_fixture.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/draw_registers.h"
#include "runtime/gpu/draw_state.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/texture_cache.h"
#include "runtime/host/gl_functions.h"

namespace {

namespace g = kt2rt::gpu;

constexpr int kSize = 8;
using Registers = kt2test::GeRegisters;
using Rgba = std::array<int, 4>;

// The framebuffer colour every draw starts over.
constexpr Rgba kDestination = {128, 64, 255, 255};
// The colour drawn.
constexpr Rgba kSource = {255, 128, 0, 128};

class DrawPath : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // With Mesa's GL thread, as a player may ask for it: the vertex buffer then stays mapped
        // (other suites draw through the respecified buffer).
        const char* glThread = SDL_getenv("mesa_glthread");
        savedGlThread = glThread != nullptr ? glThread : "";
        SDL_setenv_unsafe("mesa_glthread", "true", 1);
        kt2test::openGlWindow("ge draw path", window, context);
        if (HasFatalFailure()) return;
        glGenRenderbuffers(2, renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  renderbuffers[1]);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kSize, kSize);
        g::initDrawPath();
        g::setDrawTarget(true, 1.0f);
    }
    static void TearDownTestSuite() {
        if (savedGlThread.empty()) {
            SDL_unsetenv_unsafe("mesa_glthread");
        } else {
            SDL_setenv_unsafe("mesa_glthread", savedGlThread.c_str(), 1);
        }
        if (!context) return;
        g::releaseDrawPath();
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(2, renderbuffers);
        SDL_GL_DestroyContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // The draw state of the registers over those of an ordinary draw.
    static g::DrawState state(const Registers& registers) {
        kt2test::setDrawRegisters(registers);
        g::DrawState d;
        g::buildDrawState(d, 0, g::DrawInputs{});
        return d;
    }

    // Clears to the destination colour (stencil 0, depth 1) behind the draw path's back.
    static void clearTarget() {
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilMask(0xFF);
        glDepthMask(GL_TRUE);
        glClearColor(kDestination[0] / 255.0f, kDestination[1] / 255.0f, kDestination[2] / 255.0f,
                     kDestination[3] / 255.0f);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        g::resetDrawShadow();
    }

    // Appends a quad over the whole target with colours c0, c1 at depth z (NDC) and the same
    // texture coordinates at every corner.
    static void quad(const g::DrawState& d, Rgba c0, Rgba c1 = {0, 0, 0, 255}, float z = 0.0f,
                     std::array<float, 3> tex = {0, 0, 1}) {
        g::setDrawState(d);
        const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        g::BatchVertex* v = g::allocBatch(6);
        for (int i = 0; i < 6; ++i) {
            v[i] = g::BatchVertex{
                {corners[i][0], corners[i][1], z, 1}, {tex[0], tex[1], tex[2]}, {}, {}};
            for (int k = 0; k < 4; ++k) {
                v[i].c0[k] = static_cast<u8>(c0[k]);
                v[i].c1[k] = static_cast<u8>(c1[k]);
            }
        }
    }

    static Rgba draw(const g::DrawState& d, Rgba c0 = kSource, Rgba c1 = {0, 0, 0, 255},
                     float z = 0.0f, std::array<float, 3> tex = {0, 0, 1}) {
        clearTarget();
        quad(d, c0, c1, z, tex);
        g::flushBatch();
        u8 px[4] = {};
        glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return {px[0], px[1], px[2], px[3]};
    }

    static void expectNear(Rgba got, std::array<float, 3> expected, const std::string& name) {
        for (int c = 0; c < 3; ++c) {
            int want = static_cast<int>(std::lround(std::clamp(expected[c], 0.0f, 1.0f) * 255.0f));
            EXPECT_NEAR(got[c], want, 3) << name << " channel " << c;
        }
    }

    static inline std::string savedGlThread;
    static inline SDL_Window* window = nullptr;
    static inline SDL_GLContext context = nullptr;
    static inline GLuint framebuffer = 0;
    static inline GLuint renderbuffers[2] = {};
};

TEST_F(DrawPath, BlendEquationsAndFactorsFollowTheGeFormula) {
    struct Blend {
        u32 a, b, equation, fixA, fixB;
    };
    // clang-format off
    const Blend blends[] = {
        {2, 3, 0, 0, 0},  {2, 3, 1, 0, 0}, {2, 3, 2, 0, 0},  {2, 3, 3, 0, 0},
        {2, 3, 4, 0, 0},  {0, 1, 0, 0, 0}, {4, 0, 0, 0, 0},  {6, 7, 0, 0, 0},
        {3, 6, 0, 0, 0},  {5, 2, 0, 0, 0}, {1, 4, 1, 0, 0},  {10, 10, 0, 0x808080, 0x404040},
        {10, 11, 0, 0xFFFFFF, 0},
        // The other exact factors, and the fixed colours as GL's ONE, ZERO or a shader multiplier
        // on either side.
        {1, 0, 0, 0, 0},  {3, 2, 0, 0, 0}, {5, 4, 0, 0, 0},
        {12, 13, 0, 0, 0xFFFFFF},          {14, 15, 1, 0xFFFFFF, 0x336699},
        {15, 12, 2, 0x204080, 0},          {11, 14, 0, 0x102030, 0x808080},
    };
    // clang-format on
    const float s[3] = {kSource[0] / 255.0f, kSource[1] / 255.0f, kSource[2] / 255.0f};
    const float d[3] = {kDestination[0] / 255.0f, kDestination[1] / 255.0f,
                        kDestination[2] / 255.0f};
    const float sa = kSource[3] / 255.0f;
    const float da = kDestination[3] / 255.0f;
    for (const Blend& b : blends) {
        auto fixed = [](u32 color, int c) { return ((color >> (8 * c)) & 0xFF) / 255.0f; };
        auto srcFactor = [&](int c) {
            switch (b.a) {
            case 0:
                return d[c];
            case 1:
                return 1 - d[c];
            case 2:
                return sa;
            case 3:
                return 1 - sa;
            case 4:
                return da;
            case 5:
                return 1 - da;
            case 6:
                return 2 * sa;
            case 7:
                return std::max(1 - 2 * sa, 0.0f);
            default:
                return fixed(b.fixA, c);
            }
        };
        auto dstFactor = [&](int c) {
            switch (b.b) {
            case 0:
                return s[c];
            case 1:
                return 1 - s[c];
            case 2:
                return sa;
            case 3:
                return 1 - sa;
            case 4:
                return da;
            case 5:
                return 1 - da;
            case 6:
                return std::min(2 * sa, 1.0f);
            case 7:
                return std::max(1 - 2 * sa, 0.0f);
            default:
                return fixed(b.fixB, c);
            }
        };
        std::array<float, 3> expected{};
        for (int c = 0; c < 3; ++c) {
            float x = std::min(s[c] * srcFactor(c), 1.0f); // the shader's output is clamped
            float y = d[c] * dstFactor(c);
            switch (b.equation) {
            case 0:
                expected[c] = x + y;
                break;
            case 1:
                expected[c] = x - y;
                break;
            case 2:
                expected[c] = y - x;
                break;
            case 3:
                expected[c] = std::min(s[c], d[c]);
                break;
            default:
                expected[c] = std::max(s[c], d[c]);
                break;
            }
        }
        g::DrawState st = state(
            {{0x21, 1}, {0xDF, b.a | b.b << 4 | b.equation << 8}, {0xE0, b.fixA}, {0xE1, b.fixB}});
        expectNear(draw(st), expected,
                   "A=" + std::to_string(b.a) + " B=" + std::to_string(b.b) +
                       " eq=" + std::to_string(b.equation));
    }
}

TEST_F(DrawPath, FragmentTestsFogDepthRangeAndLogicOps) {
    struct Case {
        const char* name;
        Registers registers;
        Rgba expected;
        Rgba c1 = {0, 0, 0, 255};
    };
    const Rgba kept = {kDestination[0], kDestination[1], kDestination[2], 255};
    const Rgba drawn = {kSource[0], kSource[1], kSource[2], 255};
    // clang-format off
    const Case cases[] = {
        {"plain draw", {}, drawn},
        {"alpha test greater than 0x90 fails", {{0x22, 1}, {0xDB, 6 | 0x90 << 8 | 0xFF << 16}}, kept},
        {"alpha test greater than 0x70 passes", {{0x22, 1}, {0xDB, 6 | 0x70 << 8 | 0xFF << 16}}, drawn},
        {"alpha test with a mask", {{0x22, 1}, {0xDB, 2 | 0x00 << 8 | 0x7F << 16}}, drawn},
        {"colour test equal passes", {{0x27, 1}, {0xD8, 2}, {0xD9, 0x0080FF}, {0xDA, 0xFFFFFF}}, drawn},
        {"colour test not equal fails", {{0x27, 1}, {0xD8, 3}, {0xD9, 0x0080FF}, {0xDA, 0xFFFFFF}}, kept},
        {"colour test never", {{0x27, 1}, {0xD8, 0}}, kept},
        {"fog a quarter of the way", {{0x1F, 1}, {0xCF, 0xFF0000}}, {64, 32, 191, 255}, {0, 0, 0, 64}},
        {"no fog factor means no fog", {{0x1F, 1}, {0xCF, 0xFF0000}}, drawn},
        {"depth range excludes depth 0.5", {{0xD6, 0x9999}}, kept},
        {"depth range includes depth 0.5", {{0xD6, 0x6666}, {0xD7, 0x9999}}, drawn},
        {"logic op clear wins over blending", {{0x21, 1}, {0xDF, 0x32}, {0x28, 1}, {0xE6, 0}}, {0, 0, 0, 255}},
        {"logic op copy is off: blending happens", {{0x21, 1}, {0xDF, 0x32}, {0x28, 1}, {0xE6, 3}},
         {192, 96, 127, 255}},
        {"masked red channel", {{0xE8, 0x0000FF}}, {kDestination[0], kSource[1], kSource[2], 255}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Rgba got = draw(state(c.registers), kSource, c.c1);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], c.expected[k], 2) << c.name << " channel " << k;
    }
}

// Draws read only the inputs their state uses; each kind of draw must still get its secondary
// colour, its projective texture coordinates and its own uniforms when draws of other kinds come
// between.
TEST_F(DrawPath, SecondaryColourProjectiveTexturesAndUniformsAcrossKindsOfDraw) {
    // The source plus a secondary colour of (0, 64, 128).
    expectNear(draw(state({{0x17, 1}, {0x5E, 1}}), kSource, {0, 64, 128, 255}),
               {1, 192 / 255.0f, 128 / 255.0f}, "secondary colour");

    // Two texels, red then green: u = 2.25 / 3 samples green; u = 2.25 undivided would repeat to
    // red.
    const u32 texels[2] = {0xFF0000FF, 0xFF00FF00};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    g::resetDrawShadow();
    g::DrawState projective = state({});
    projective.texture = texture;
    projective.texFunc = 3; // replace: the texel alone
    projective.useQ = 1;
    const std::array<float, 3> uvq = {2.25f, 1.5f, 3.0f};
    expectNear(draw(projective, kSource, {0, 0, 0, 255}, 0.0f, uvq), {0, 1, 0}, "projective");

    // Untextured fog to red, textured fog to blue, untextured fog to blue: with GL's state
    // trusted in between, the last must not keep red.
    const Rgba fogged = {255, 255, 255, 0}; // fog factor 0: the fog colour alone
    g::DrawState texturedBlue = state({{0x1F, 1}, {0xCF, 0xFF0000}});
    texturedBlue.texture = texture;
    clearTarget();
    quad(state({{0x1F, 1}, {0xCF, 0x0000FF}}), kSource, fogged);
    g::flushBatch();
    quad(texturedBlue, kSource, fogged);
    g::flushBatch();
    quad(state({{0x1F, 1}, {0xCF, 0xFF0000}}), kSource, fogged);
    g::flushBatch();
    u8 px[4] = {};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    expectNear({px[0], px[1], px[2], px[3]}, {0, 0, 1}, "fog blue after red");
    expectNear(draw(projective, kSource, {0, 0, 0, 255}, 0.0f, uvq), {0, 1, 0}, "projective again");
    glDeleteTextures(1, &texture);
    g::resetDrawShadow();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DrawPath, ClearModeWritesTheColourAndTheStencilFromAlpha) {
    g::DrawState clear = state({{0xD3, 0x301}, {0xE9, 0}});
    clear.stencilRef = 0x42; // the primitive drawer takes it from the clear vertex's alpha
    Rgba got = draw(clear, {10, 20, 30, 0x42});
    EXPECT_EQ(got, (Rgba{10, 20, 30, 0x42}));
    u8 stencil = 0;
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(stencil, 0x42);

    // A colour-only clear keeps the alpha and the stencil.
    clearTarget();
    quad(state({{0xD3, 0x301}, {0xE9, 0}}), {1, 2, 3, 0x42});
    g::flushBatch();
    quad(state({{0xD3, 0x101}}), {40, 50, 60, 0x10});
    g::flushBatch();
    u8 px[4] = {};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), (Rgba{40, 50, 60, 0x42}));
}

TEST_F(DrawPath, AWindowlessFrameLeavesNoTrustedGlState) {
    auto makeTexture = [] {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        const u32 texel = 0xFFFFFFFF;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
        return name;
    };
    clearTarget();
    const GLuint first = makeTexture();
    g::DrawState d = state({});
    d.texture = first;
    d.clampS = d.clampT = 1; // nearest, clamped: not GL's defaults
    quad(d, kSource);
    g::flushBatch();
    ASSERT_TRUE(g::drawShadowValid());
    // A frame presented without a window; then the texture cache evicts the texture, and a new
    // one may get its name.
    g::presentFramebuffer(0, 512, 3);
    EXPECT_FALSE(g::drawShadowValid());
    glDeleteTextures(1, &first);
    const GLuint second = makeTexture();
    d.texture = second;
    quad(d, kSource);
    g::flushBatch();
    if (second == first) { // where the driver hands the name out again, it was parameterised
        GLint mag = 0, wrap = 0;
        glBindTexture(GL_TEXTURE_2D, second);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(mag, GL_NEAREST);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    }
    glDeleteTextures(1, &second);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DrawPath, ATextureUploadedBetweenDrawsDoesNotTakeTheDrawnTexturesPlace) {
    auto makeTexture = [](u32 texel) {
        const GLuint name = g::glTextureUploader().createTexture();
        g::glTextureUploader().beginUpload(name);
        g::glTextureUploader().uploadLevel(0, 1, 1, &texel);
        g::glTextureUploader().endUpload(1);
        return name;
    };
    const GLuint red = makeTexture(0xFF0000FF);
    clearTarget();
    g::DrawState d = state({});
    d.texture = red; // modulated by the vertex colour
    quad(d, {255, 255, 255, 255});
    g::flushBatch();
    ASSERT_TRUE(g::drawShadowValid());
    // The texture cache uploads another texture; the next batch still samples the first.
    const GLuint green = makeTexture(0xFF00FF00);
    quad(d, {128, 128, 128, 255});
    g::flushBatch();
    u8 px[4] = {};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    expectNear({px[0], px[1], px[2], px[3]}, {128 / 255.0f, 0, 0}, "the red texture, half");
    g::glTextureUploader().deleteTexture(red);
    g::glTextureUploader().deleteTexture(green);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DrawPath, BatchesMergeWhileTheStateHoldsAndSplitWhenItChanges) {
    clearTarget();
    g::DrawState a = state({{0x1F, 1}, {0xCF, 0x000010}});
    g::DrawState b = state({{0x1F, 1}, {0xCF, 0x000020}});
    u64 before = g::drawCallCount();
    quad(a, kSource);
    quad(a, kSource);
    g::flushBatch();
    EXPECT_EQ(g::drawCallCount() - before, 1u);
    quad(a, kSource);
    quad(b, kSource); // only the fog colour differs
    g::flushBatch();
    EXPECT_EQ(g::drawCallCount() - before, 3u);
    g::flushBatch(); // nothing left
    EXPECT_EQ(g::drawCallCount() - before, 3u);

    // More vertices than the buffer holds: two chunks, the first a whole number of triangles.
    g::setDrawState(a);
    g::BatchVertex* v = g::allocBatch(466035);
    for (u32 i = 0; i < 466035; ++i)
        v[i] = g::BatchVertex{{0, 0, 0, 1}, {0, 0, 1}, {0, 0, 0, 255}, {0, 0, 0, 255}};
    g::flushBatch();
    EXPECT_EQ(g::drawCallCount() - before, 5u);

    // Without a render target the batch is dropped.
    g::setDrawTarget(false, 1.0f);
    quad(a, kSource);
    g::flushBatch();
    g::setDrawTarget(true, 1.0f);
    g::flushBatch();
    EXPECT_EQ(g::drawCallCount() - before, 5u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DrawPath, ChunksDrawTheirOwnVerticesAcrossTheEndOfTheVertexBuffer) {
    // Batches of about a fifth of the buffer, each ending in a quad of its own colour: they fill
    // the buffer, start again at its front and overwrite what the first ones left there.
    const g::DrawState d = state({});
    for (int i = 0; i < 7; ++i) {
        clearTarget();
        g::setDrawState(d);
        const u32 degenerate = 99996 - 6 * static_cast<u32>(i); // zero-area triangles first
        g::BatchVertex* v = g::allocBatch(degenerate);
        for (u32 k = 0; k < degenerate; ++k)
            v[k] = g::BatchVertex{{0, 0, 0, 1}, {0, 0, 1}, {0, 0, 0, 255}, {}};
        const Rgba colour = {40 * i, 255 - 30 * i, 20 + 10 * i, 255};
        quad(d, colour);
        g::flushBatch();
        u8 px[4] = {};
        glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        expectNear({px[0], px[1], px[2], px[3]},
                   {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f},
                   "batch " + std::to_string(i));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace

// Display lists in guest memory drawn through the OpenGL backend into a render target and read
// back: every primitive type, near-plane clipping, culling, flat shading, textures with and
// without a palette, textures taken from a drawn target, and the clear-mode stencil value.
#include "runtime/gpu/prim_draw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/gpu/display/gl_draw_fixture.h"
#include "runtime/gpu/display/list_runner.h"
#include "runtime/gpu/texture_hash.h"
#include "support/child_process.h"

namespace {

using namespace kt2rt::gpu;

constexpr u32 kList = 0x08900000;
constexpr u32 kVertices = 0x08A00000;
constexpr u32 kTexture = 0x08B00000;
// uv float, colour 8888, position float: 24 bytes a vertex.
constexpr u32 kVtype = 3 | 7 << 2 | 3 << 7;
constexpr u32 kThrough = 1u << 23;
constexpr u32 kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;

enum PrimType : u32 { kPoints, kLines, kLineStrip, kTriangles, kStrip, kFan, kSprites };

struct Vertex {
    float u, v;
    u32 color;
    float x, y, z;
};

// Builds one display list: register words, then vertices and PRIMs that draw them.
class ListBuilder {
public:
    ListBuilder() {
        // An 8888 framebuffer at the start of VRAM, 512 wide, the full screen scissored.
        for (u32 w :
             {cmd(0x9C, 0), cmd(0x9D, 512), cmd(0xD2, 3), cmd(0xD4, 0), cmd(0xD5, 479 | 271 << 10),
              cmd(0xD7, 0xFFFF), cmd(0xE9, 0xFF), cmd(0x50, 1), cmd(0x10, 0x080000)})
            words_.push_back(w);
    }
    static constexpr u32 cmd(u32 command, u32 argument) {
        return command << 24 | (argument & 0xFFFFFF);
    }

    ListBuilder& set(u32 command, u32 argument) {
        words_.push_back(cmd(command, argument));
        return *this;
    }
    ListBuilder& setFloat(u32 command, float value) { return set(command, geFloatBits(value)); }
    // Viewport and screen offset of a transformed draw: clip (-1..1) maps onto 480 x 272.
    ListBuilder& viewport() {
        return setFloat(0x42, 240)
            .setFloat(0x43, -136)
            .setFloat(0x45, 240)
            .setFloat(0x46, 136)
            .set(0x4C, 0)
            .set(0x4D, 0);
    }
    ListBuilder& texture(u32 address, u32 format, u32 bufferWidth, u32 log2w, u32 log2h) {
        return set(0x1E, 1)
            .set(0xA0, address & 0xFFFFF0)
            .set(0xA8, (address >> 8 & 0xF0000) | bufferWidth)
            .set(0xB8, log2w | log2h << 8)
            .set(0xC3, format)
            .set(0xC9, 0x100) // modulate, texture alpha used
            .set(0xC6, 0);
    }
    ListBuilder& prim(PrimType type, u32 vtype, const std::vector<Vertex>& vs) {
        const u32 at = kVertices + vertexBytes_;
        std::memcpy(kt2rt::guestPointer(at), vs.data(), vs.size() * sizeof(Vertex));
        vertexBytes_ += static_cast<u32>(vs.size() * sizeof(Vertex));
        set(0x12, vtype).set(0x01, at & 0xFFFFFF);
        return set(0x04, type << 16 | static_cast<u32>(vs.size()));
    }

    // Writes the list, runs it to its end and draws the batch.
    void run() {
        words_.push_back(cmd(0x0F, 0));
        words_.push_back(cmd(0x0C, 0));
        std::memcpy(kt2rt::guestPointer(kList), words_.data(), words_.size() * 4);
        ASSERT_TRUE(kt2test::runListAt(kList));
    }

private:
    std::vector<u32> words_;
    u32 vertexBytes_ = 0;
};

class GlPrimDraw : public kt2test::GlDrawTest {
protected:
    // The colour at PSP pixel (x, y) of the framebuffer at VRAM offset 0, alpha read as 0xFF.
    static u32 pixel(int x, int y) { return pixelRgb(x, y) | 0xFF000000; }
    static void expectPixels(const std::vector<std::pair<std::pair<int, int>, u32>>& probes) {
        for (const auto& [at, colour] : probes)
            EXPECT_EQ(pixel(at.first, at.second), colour) << "at " << at.first << ", " << at.second;
    }
    // An RGBA 8888 texture of 4 x 4 texels: red, green on top, blue, white below.
    static void quadrantTexture(u32 address) {
        u32* t = reinterpret_cast<u32*>(kt2rt::guestPointer(address));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                t[y * 4 + x] = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
    }
};

constexpr u32 kBlack = 0xFF000000;

TEST_F(GlPrimDraw, EachPrimitiveTypeFromAList) {
    const u32 through = kVtype | kThrough;
    ListBuilder list;
    list.prim(kPoints, through, {{0, 0, kRed, 10.5f, 10.5f, 0}, {0, 0, kGreen, 12.5f, 10.5f, 0}})
        .prim(kLines, through,
              {{0, 0, kRed, 20, 20.5f, 0}, {0, 0, kRed, 60, 20.5f, 0}, {0, 0, kGreen, 0, 0, 0}})
        .prim(kLineStrip, through,
              {{0, 0, kBlue, 20, 30.5f, 0},
               {0, 0, kBlue, 60.5f, 30.5f, 0},
               {0, 0, kBlue, 60.5f, 60, 0}})
        .prim(kTriangles, through,
              {{0, 0, kGreen, 100, 10, 0}, {0, 0, kGreen, 140, 10, 0}, {0, 0, kGreen, 100, 50, 0}})
        .prim(kStrip, through,
              {{0, 0, kRed, 200, 10, 0},
               {0, 0, kRed, 240, 10, 0},
               {0, 0, kRed, 200, 50, 0},
               {0, 0, kRed, 240, 50, 0}})
        .prim(kFan, through,
              {{0, 0, kBlue, 300, 10, 0},
               {0, 0, kBlue, 340, 10, 0},
               {0, 0, kBlue, 340, 50, 0},
               {0, 0, kBlue, 300, 50, 0}})
        .prim(kSprites, through, {{0, 0, kGreen, 400, 10, 0}, {0, 0, kWhite, 440, 50, 0}})
        .set(0x04, 7u << 16 | 0); // a PRIM of no vertices draws nothing
    list.run();
    expectPixels({
        {{10, 10}, kRed},
        {{12, 10}, kGreen},
        {{11, 10}, kBlack},
        {{40, 20}, kRed},
        {{40, 30}, kBlue},
        {{60, 45}, kBlue},
        {{40, 45}, kBlack},
        {{110, 20}, kGreen},
        {{135, 45}, kBlack}, // one triangle, the far corner empty
        {{202, 15}, kRed},
        {{238, 45}, kRed}, // both strip triangles
        {{335, 15}, kBlue},
        {{305, 45}, kBlue}, // both fan triangles
        {{420, 30}, kWhite},
        {{450, 30}, kBlack}, // a sprite takes its second vertex's colour
    });
}

TEST_F(GlPrimDraw, ThroughPointsAndLinesLightThePixelTheyName) {
    for (int scale : {1, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        kt2rt::host::settings().InternalScale = scale;
        kt2rt::gpu::resetRenderTargetsForTesting();
        ListBuilder list;
        list.prim(kPoints, kVtype | kThrough, {{0, 0, kRed, 240, 120, 0}})
            .prim(kLines, kVtype | kThrough,
                  {{0, 0, kGreen, 100, 200, 0}, {0, 0, kGreen, 140, 200, 0}})
            .prim(kLines, kVtype | kThrough,
                  {{0, 0, kBlue, 300, 50, 0}, {0, 0, kBlue, 300, 90, 0}});
        list.run();
        RenderTarget* t = findRenderTarget(0, 512, 3);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->scale, scale);
        // Every internal pixel of the named PSP pixel is lit, and none of its four neighbours'.
        auto expectOnly = [&](int x, int y, u32 colour) {
            resolveRenderTarget(*t);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
            const int n = 3 * scale;
            std::vector<u32> block(static_cast<size_t>(n * n));
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels((x - 1) * scale, (y - 1) * scale, n, n, GL_RGBA, GL_UNSIGNED_BYTE,
                         block.data());
            rebindCurrentTarget();
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const int px = i / scale - 1, py = j / scale - 1; // -1, 0 or 1 from the pixel
                    const u32 got = block[static_cast<size_t>(j * n + i)] | 0xFF000000;
                    if (px == 0 && py == 0) {
                        EXPECT_EQ(got, colour)
                            << "inside " << x << ", " << y << " at " << i << ", " << j;
                    } else if (px == 0 || py == 0) {
                        const bool along =
                            (colour == kGreen && py == 0) || (colour == kBlue && px == 0);
                        if (!along) {
                            EXPECT_EQ(got, kBlack)
                                << "beside " << x << ", " << y << " at " << i << ", " << j;
                        }
                    }
                }
            }
        };
        expectOnly(240, 120, kRed);
        expectOnly(120, 200, kGreen);
        expectOnly(300, 70, kBlue);
    }
}

TEST_F(GlPrimDraw, ConsecutivePrimsOfOneStateAreOneDraw) {
    const u32 through = kVtype | kThrough;
    auto square = [](PrimType type, float x, u32 colour) {
        std::vector<Vertex> v = {
            {0, 0, colour, x, 10, 0}, {0, 0, colour, x + 20, 10, 0}, {0, 0, colour, x, 30, 0}};
        if (type == kStrip) v.push_back({0, 0, colour, x + 20, 30, 0});
        if (type == kSprites) v = {{0, 0, colour, x, 10, 0}, {0, 0, colour, x + 20, 30, 0}};
        return v;
    };
    ListBuilder list;
    // Triangles, a strip and sprites are all drawn as triangles; a register written again with
    // its own value changes nothing. Then an alpha test, and lines, each need a draw of their own.
    list.prim(kTriangles, through, square(kTriangles, 10, kRed))
        .prim(kStrip, through, square(kStrip, 40, kGreen))
        .set(0x21, 0)
        .prim(kSprites, through, square(kSprites, 70, kBlue))
        .prim(kTriangles, through, square(kTriangles, 100, kWhite))
        .set(0x22, 1)
        .set(0xDB, 7) // alpha >= 0: passes everything
        .prim(kTriangles, through, square(kTriangles, 130, kRed))
        .prim(kLines, through, {{0, 0, kGreen, 160, 20.5f, 0}, {0, 0, kGreen, 180, 20.5f, 0}});
    const u64 before = drawCallCount();
    list.run();
    EXPECT_EQ(drawCallCount() - before, 3u);
    expectPixels({{{12, 12}, kRed},
                  {{58, 28}, kGreen},
                  {{80, 20}, kBlue},
                  {{102, 12}, kWhite},
                  {{132, 12}, kRed},
                  {{170, 20}, kGreen}});
}

TEST_F(GlPrimDraw, NearPlaneClippingKeepsThePartInFront) {
    // Identity matrices: clip = position, w = 1; a vertex with z below -1 lies behind the near
    // plane. The apex (0, 0.5) is behind; the clipped triangle ends at clip y = -0.5 + 1/3.
    const std::vector<Vertex> triangle = {
        {0, 0, kRed, -0.5f, -0.5f, 0}, {0, 0, kRed, 0.5f, -0.5f, 0}, {0, 0, kRed, 0, 0.5f, -3}};
    auto screenY = [](float clipY) { return static_cast<int>(136 - clipY * 136); };
    {
        ListBuilder list;
        list.viewport().set(0x1C, 1).prim(kTriangles, kVtype, triangle);
        list.run();
        EXPECT_EQ(pixel(240, screenY(-0.4f)), kRed);
        EXPECT_EQ(pixel(240, screenY(-0.1f)), kBlack) << "cut at the near plane";
        EXPECT_EQ(pixel(240, screenY(0.3f)), kBlack);
    }
    {
        // All three behind: nothing is drawn over the first triangle.
        ListBuilder list;
        list.viewport().set(0x1C, 1).prim(kTriangles, kVtype,
                                          {{0, 0, kGreen, -0.5f, -0.5f, -3},
                                           {0, 0, kGreen, 0.5f, -0.5f, -3},
                                           {0, 0, kGreen, 0, 0.5f, -3}});
        list.run();
        EXPECT_EQ(pixel(240, screenY(-0.4f)), kRed);
    }
}

TEST_F(GlPrimDraw, CullingKeepsOneWindingEitherWay) {
    // Two triangles in through mode: the left one clockwise on screen, the right one not.
    const std::vector<Vertex> both = {{0, 0, kGreen, 10, 10, 0}, {0, 0, kGreen, 50, 10, 0},
                                      {0, 0, kGreen, 10, 50, 0}, {0, 0, kBlue, 100, 10, 0},
                                      {0, 0, kBlue, 100, 50, 0}, {0, 0, kBlue, 140, 10, 0}};
    struct Case {
        const char* what;
        u32 cullEnable, frontFace;
        u32 left, right;
    };
    const Case cases[] = {
        {"culling off draws both", 0, 0, kGreen, kBlue},
        {"front face 0 keeps one winding", 1, 0, kBlack, kBlue},
        {"front face 1 keeps the other", 1, 1, kGreen, kBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ListBuilder list;
        list.set(0x1D, c.cullEnable)
            .set(0x9B, c.frontFace)
            .prim(kTriangles, kVtype | kThrough, both);
        list.run();
        EXPECT_EQ(pixel(15, 15), c.left);
        EXPECT_EQ(pixel(105, 15), c.right);
    }
}

TEST_F(GlPrimDraw, FlatShadingTakesTheLastVertexOfEachTriangle) {
    ListBuilder list;
    list.set(0x50, 0).prim(kFan, kVtype | kThrough,
                           {{0, 0, kWhite, 10, 10, 0},
                            {0, 0, kWhite, 50, 10, 0},
                            {0, 0, kRed, 50, 50, 0},
                            {0, 0, kGreen, 10, 50, 0}});
    list.run();
    EXPECT_EQ(pixel(45, 15), kRed);   // triangle (0, 1, 2)
    EXPECT_EQ(pixel(15, 45), kGreen); // triangle (0, 2, 3)
}

TEST_F(GlPrimDraw, TexturedSpritesTurnWithTheirCorners) {
    quadrantTexture(kTexture);
    ListBuilder list;
    list.texture(kTexture, 3, 4, 2, 2)
        // Given from the top-left corner: the texture as stored.
        .prim(kSprites, kVtype | kThrough,
              {{0, 0, kWhite, 20, 100, 0}, {4, 4, kWhite, 100, 180, 0}})
        // From the top-right corner to the bottom-left: the texture turns.
        .prim(kSprites, kVtype | kThrough,
              {{0, 0, kWhite, 300, 100, 0}, {4, 4, kWhite, 220, 180, 0}});
    list.run();
    expectPixels({
        {{30, 110}, kRed},
        {{90, 110}, kGreen},
        {{30, 170}, kBlue},
        {{90, 170}, kWhite},
        {{230, 110}, kBlue},
        {{290, 110}, kRed},
        {{230, 170}, kWhite},
        {{290, 170}, kGreen},
    });
}

TEST_F(GlPrimDraw, PaletteTextureOnATriangleStrip) {
    // An 8-bit palette texture of 16 x 2 texels: index 1 on the top row, 2 below.
    u8* t = kt2rt::guestPointer(kTexture);
    std::memset(t, 1, 16);
    std::memset(t + 16, 2, 16);
    // The palette as a CLUT load leaves it: 8888 entries 1 blue and 2 green.
    GeState& s = geState();
    const u32 palette[4] = {0, kBlue, kGreen, 0};
    std::memcpy(s.clut, palette, sizeof palette);
    s.clutBytes = sizeof palette;
    s.clutHash = hashBytes(s.clut, s.clutBytes);
    ListBuilder list;
    list.texture(kTexture, 5, 16, 4, 1)
        .set(0xC5, 0xFF03)
        .prim(kStrip, kVtype | kThrough,
              {{0, 0, kWhite, 20, 20, 0},
               {16, 0, kWhite, 180, 20, 0},
               {0, 2, kWhite, 20, 100, 0},
               {16, 2, kWhite, 180, 100, 0}});
    list.run();
    EXPECT_EQ(pixel(100, 30), kBlue);
    EXPECT_EQ(pixel(100, 90), kGreen);
}

TEST_F(GlPrimDraw, ATextureOnADrawnTargetSamplesWhatWasDrawn) {
    ListBuilder list;
    // Draw a red sprite into a second framebuffer, then use that framebuffer as a texture.
    list.set(0x9C, 0x88000)
        .prim(kSprites, kVtype | kThrough, {{0, 0, kRed, 0, 0, 0}, {0, 0, kRed, 64, 64, 0}})
        .set(0x9C, 0)
        .texture(0x04088000, 3, 512, 6, 6)
        .prim(kSprites, kVtype | kThrough,
              {{0, 0, kWhite, 10, 10, 0}, {64, 64, kWhite, 74, 74, 0}});
    list.run();
    EXPECT_EQ(pixel(40, 40), kRed);
    EXPECT_EQ(pixel(80, 80), kBlack);
}

TEST_F(GlPrimDraw, ClearModeWritesTheLastVertexAlphaAsStencil) {
    ListBuilder list;
    // Clear colour, stencil and depth; the alpha is not masked.
    list.set(0xE9, 0)
        .set(0xD3, 1 | 1 << 8 | 1 << 9 | 1 << 10)
        .prim(kSprites, kVtype | kThrough,
              {{0, 0, 0x00FFFFFF, 0, 0, 0}, {0, 0, 0x80336699, 480, 272, 0}});
    list.run();
    EXPECT_EQ(currentDrawState().stencilRef, 128);
    RenderTarget* t = findRenderTarget(0, 512, 3);
    ASSERT_NE(t, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    u8 stencil = 0;
    glReadPixels(100, 100, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    rebindCurrentTarget();
    EXPECT_EQ(stencil, 128);
    EXPECT_EQ(pixel(100, 100), 0xFF336699u);
}

// A textured triangle with the level-0 texture at kTexture, drawn at the given frame.
void drawTexturedAt(u64 frame) {
    kt2rt::gpu::frameCounter = frame;
    ListBuilder list;
    list.texture(kTexture, 3, 4, 2, 2)
        .prim(kTriangles, kVtype | kThrough,
              {{0, 0, kWhite, 0, 0, 0}, {4, 0, kWhite, 8, 0, 0}, {0, 4, kWhite, 0, 8, 0}});
    list.run();
}

TEST_F(GlPrimDraw, TheTextureTraceFiresThreeTimesAtMost120FramesApart) {
    kt3test::setEnvironment("KT2_TRACE_ON_TEX", "08b00000");
    kt3test::setEnvironment("KT2_TRACE_ON_TEX_AFTER", "10");
    resetPrimDrawForTesting(); // the switches are read again at the next PRIM
    kt2rt::setLogWatchText("drawn at frame");
    const u32 before = kt2rt::logWatchHits();
    struct Step {
        u64 frame;
        u32 firings;
    };
    // Not before frame 10; never twice in a frame; then only 120 frames after the last firing.
    const Step steps[] = {{5, 0},   {10, 1},  {10, 1},  {129, 1}, {130, 2},
                          {249, 2}, {250, 3}, {400, 3}, {900, 3}};
    for (const Step& s : steps) {
        drawTexturedAt(s.frame);
        EXPECT_EQ(kt2rt::logWatchHits() - before, s.firings) << "frame " << s.frame;
    }
    kt3test::setEnvironment("KT2_TRACE_ON_TEX", nullptr);
    kt3test::setEnvironment("KT2_TRACE_ON_TEX_AFTER", nullptr);
    kt2rt::setLogWatchText("");
    resetPrimDrawForTesting();
}

TEST_F(GlPrimDraw, ATracedPrimWritesItsStateAndDrawLines) {
    kt2rt::setLogWatchText("  draw prim 3 n 3 vtype 80019f bbox (0.0,0.0)-(8.0,8.0)");
    const u32 before = kt2rt::logWatchHits();
    geState().traceActive = true;
    drawTexturedAt(1);
    geState().traceActive = false;
    EXPECT_EQ(kt2rt::logWatchHits() - before, 1u);
    kt2rt::setLogWatchText("");
}

} // namespace

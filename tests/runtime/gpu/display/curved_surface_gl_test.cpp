// BEZIER and SPLINE drawn from display lists through the OpenGL backend: filled patches, the
// line and point forms without the last row and column, and the grid cap.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/log.h"
#include "runtime/gpu/display/gl_draw_fixture.h"
#include "runtime/gpu/display/list_runner.h"

namespace {

using namespace kt2rt::gpu;

constexpr u32 kList = 0x08900000;
constexpr u32 kPoints = 0x08A00000;
// Colour 8888 and a float position in through mode.
constexpr u32 kVtype = 7 << 2 | 3 << 7 | 1u << 23;
constexpr u32 kRed = 0xFF0000FF, kBlack = 0xFF000000;

constexpr u32 cmd(u32 command, u32 argument) { return command << 24 | (argument & 0xFFFFFF); }

struct Point {
    u32 color;
    float x, y, z;
};

class GlCurves : public kt2test::GlDrawTest {
protected:
    // A flat grid of u x v control points over (100, 40)-(220, 160).
    static void putFlatGrid(u32 u, u32 v, u32 color = kRed) {
        std::vector<Point> ps;
        for (u32 y = 0; y < v; ++y)
            for (u32 x = 0; x < u; ++x)
                ps.push_back({color, 100 + 120.0f * float(x) / float(u - 1),
                              40 + 120.0f * float(y) / float(v - 1), 0});
        std::memcpy(kt2rt::guestPointer(kPoints), ps.data(), ps.size() * sizeof(Point));
    }

    // Runs one patch command over the 8888 framebuffer at VRAM 0 and draws the batch.
    static void run(u32 patchCommand, u32 argument, u32 psub, u32 pprim) {
        const std::vector<u32> words = {cmd(0x9C, 0),
                                        cmd(0x9D, 512),
                                        cmd(0xD2, 3),
                                        cmd(0xD4, 0),
                                        cmd(0xD5, 479 | 271 << 10),
                                        cmd(0xD7, 0xFFFF),
                                        cmd(0xE9, 0xFF),
                                        cmd(0x10, 0x080000),
                                        cmd(0x12, kVtype),
                                        cmd(0x01, kPoints & 0xFFFFFF),
                                        cmd(0x36, psub),
                                        cmd(0x37, pprim),
                                        cmd(patchCommand, argument),
                                        cmd(0x0F, 0),
                                        cmd(0x0C, 0)};
        std::memcpy(kt2rt::guestPointer(kList), words.data(), words.size() * 4);
        ASSERT_TRUE(kt2test::runListAt(kList));
    }

    static u32 pixel(int x, int y) { return pixelRgb(x, y) | 0xFF000000; }
    // Whether any pixel within one of (x, y) is red: lines may land a row or column off.
    static bool redNear(int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (pixel(x + dx, y + dy) == kRed) return true;
        return false;
    }
};

TEST_F(GlCurves, PatchesFilledAsLinesAndAsPoints) {
    putFlatGrid(4, 4);
    run(0x05, 0x0404, 0x0404, 0);
    EXPECT_EQ(pixel(165, 105), kRed);
    EXPECT_EQ(pixel(218, 158), kRed);
    EXPECT_EQ(pixel(95, 105), kBlack);

    // Lines: the first row and column are drawn, the last row and column and the cells' insides
    // are not. The grid lines lie 30 pixels apart.
    SetUp();
    run(0x05, 0x0404, 0x0404, 1);
    EXPECT_TRUE(redNear(115, 40));
    EXPECT_TRUE(redNear(100, 115));
    EXPECT_TRUE(redNear(115, 130));
    EXPECT_FALSE(redNear(115, 160)) << "last row";
    EXPECT_FALSE(redNear(220, 115)) << "last column";
    EXPECT_FALSE(redNear(115, 115)) << "inside a cell";

    // Points: the top-left corner of each cell only.
    SetUp();
    run(0x05, 0x0404, 0x0404, 2);
    EXPECT_TRUE(redNear(130, 70));
    EXPECT_FALSE(redNear(115, 85));
    EXPECT_FALSE(redNear(220, 160)) << "last corner";
}

TEST_F(GlCurves, SplinesDrawUnderTheGridCapAndNothingOverIt) {
    // A clamped spline passes through its corner points.
    putFlatGrid(5, 5);
    run(0x06, 0x0F0505, 0x0202, 0);
    EXPECT_EQ(pixel(102, 42), kRed);
    EXPECT_EQ(pixel(218, 158), kRed);

    // 255 x 255 control points at 127 divisions would be 10^9 grid points: nothing is drawn and
    // one line is logged, however often it comes.
    putFlatGrid(255, 255, 0xFF00FF00);
    kt2rt::setLogWatchText("grid points; not drawn");
    const u32 hits = kt2rt::logWatchHits();
    run(0x06, 0x0FFFFF, 0x7F7F, 0);
    run(0x05, 0xFFFF, 0x7F7F, 0);
    EXPECT_EQ(pixel(160, 100), kRed);
    EXPECT_EQ(kt2rt::logWatchHits() - hits, 1u);
    kt2rt::setLogWatchText("");
}

} // namespace

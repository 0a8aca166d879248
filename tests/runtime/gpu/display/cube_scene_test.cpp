// The demo disc's spinning cube, built by the demo's own code into guest memory and drawn by the
// renderer from its display list: the frame is read back from the render target and checked by
// probe pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/gpu/display/cube_scene_runner.h"
#include "runtime/gpu/display/gl_draw_fixture.h"

namespace {

class CubeSceneTest : public kt2test::GlDrawTest {
protected:
    void SetUp() override {
        GlDrawTest::SetUp();
        kt2test::placeCubeScene();
    }
    static int drawFrame(float angle) { return kt2test::runCubeFrame(angle); }
    static u32 pixel(int x, int y) { return pixelRgb(x, y); }
};

int brightness(u32 c) { return (c & 0xFF) + (c >> 8 & 0xFF) + (c >> 16 & 0xFF); }

TEST_F(CubeSceneTest, AFrameShowsALitTexturedCubeOnTheClearedBackground) {
    ASSERT_LE(drawFrame(0.6f), kCubeListWords);
    const u32 background = kCubeBackground & 0xFFFFFF;
    for (auto [x, y] : {std::pair{2, 2}, {477, 2}, {2, 269}, {477, 269}, {60, 136}, {420, 136}})
        EXPECT_EQ(pixel(x, y), background) << "background at " << x << ", " << y;

    // Across the middle row: the cube covers the centre with more than one colour of its
    // texture, and faces facing the light are brighter than faces turned away from it.
    int covered = 0, darkest = 1000, brightest = 0;
    std::vector<u32> colours;
    for (int x = 150; x < 330; x += 3) {
        const u32 c = pixel(x, 136);
        if (c == background) continue;
        ++covered;
        darkest = std::min(darkest, brightness(c));
        brightest = std::max(brightest, brightness(c));
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    EXPECT_GT(covered, 40);
    EXPECT_GT(colours.size(), 4u) << "textured, not flat";
    EXPECT_GT(brightest, 2 * darkest) << "lit from one side";
    EXPECT_NE(pixel(240, 136), background);
}

TEST_F(CubeSceneTest, TheCubeTurnsFromFrameToFrame) {
    drawFrame(0.0f);
    std::vector<u32> first;
    for (int x = 150; x < 330; x += 5) first.push_back(pixel(x, 120));
    drawFrame(0.8f);
    int changed = 0;
    for (int i = 0, x = 150; x < 330; x += 5, ++i)
        changed += pixel(x, 120) != first[static_cast<size_t>(i)];
    EXPECT_GT(changed, 10);
}

} // namespace

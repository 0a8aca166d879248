// The self test's display lists run through the interpreter to their end, asking the draw side
// for exactly the drawing, transfer and palette commands of each scene.

#include <gtest/gtest.h>

#include "ge_fixture.h"
#include "runtime/gpu/ge_self_test.h"

namespace {

namespace g = kt2rt::gpu;
using g::DrawCallKind;

class SelfTestLists : public kt2test::GeTest {};

TEST_F(SelfTestLists, EveryScenePutsItsCommandsToTheDrawSide) {
    struct Case {
        int scene;
        u64 prims, beziers, transfers, clutLoads;
    };
    // Scene 1: clear, three cubes, the sprite and the strip; scene 2: clear, seven sprites, the
    // lines and the points; scene 3: strip, line, clear, sprite, skinned strip and the morphed
    // triangle besides the patch; scene 4: clear, nine textured sprites and the floor.
    for (Case c :
         {Case{1, 6, 0, 0, 1}, Case{2, 10, 0, 0, 0}, Case{3, 6, 1, 1, 0}, Case{4, 11, 0, 0, 2}}) {
        SCOPED_TRACE(c.scene);
        recorder.clear();
        const u32 words = g::buildSelfTestScene(c.scene);
        EXPECT_EQ(readWord(g::kSelfTestListAddress + 4 * (words - 2)), kt2test::kFinish);
        EXPECT_EQ(readWord(g::kSelfTestListAddress + 4 * (words - 1)), kt2test::kEnd);
        enqueue(g::kSelfTestListAddress);
        EXPECT_EQ(ge(kt2test::kDrawSync, {0}), 0u);
        EXPECT_EQ(recorder.count(DrawCallKind::Prim), c.prims);
        EXPECT_EQ(recorder.count(DrawCallKind::Bezier), c.beziers);
        EXPECT_EQ(recorder.count(DrawCallKind::Transfer), c.transfers);
        EXPECT_EQ(recorder.count(DrawCallKind::ClutLoad), c.clutLoads);
    }
    // The patch is 4 x 4 control points.
    for (const g::DrawCall& call : recorder.calls()) {
        if (call.kind == DrawCallKind::Bezier) {
            EXPECT_EQ(call.argument, 0x0404u);
        }
    }
}

TEST_F(SelfTestLists, SceneOneStartsWithTheTargetSetup) {
    g::buildSelfTestScene(1);
    const u32 setup[22] = {0x9C100000, 0x9D040200, 0xD2000003, 0x9E190000, 0x9F040200, 0xD4000000,
                           0xD5043DDF, 0x15000000, 0x16043DDF, 0x4C007100, 0x4D007780, 0x42437000,
                           0x43C30800, 0x44C6FFFF, 0x45450000, 0x46450000, 0x4746FFFF, 0xD6000000,
                           0xD700FFFF, 0xE8000000, 0xE9000000, 0x1C000001};
    for (u32 i = 0; i < 22; ++i)
        EXPECT_EQ(readWord(g::kSelfTestListAddress + 4 * i), setup[i]) << i;
    // Then the clear: clear mode on, the through vertex type, BASE and VADDR of its vertices.
    EXPECT_EQ(readWord(g::kSelfTestListAddress + 4 * 22), 0xD3000701u);
    EXPECT_EQ(readWord(g::kSelfTestListAddress + 4 * 24), 0x10080000u);
    EXPECT_EQ(readWord(g::kSelfTestListAddress + 4 * 25), 0x01240000u);
}

} // namespace

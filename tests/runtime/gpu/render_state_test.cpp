// The draw state from GE register values, and blending onto GL factors and shader multipliers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "draw_registers.h"
#include "runtime/gpu/draw_state.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/ge_testing.h"
#include "support/child_process.h"

namespace {

namespace g = kt2rt::gpu;

using Registers = kt2test::GeRegisters;

// One row of a test table: registers to set, the inputs that come with the draw, and the check to
// run on the result. Only the loop in DrawStatesFromRegisters calls check, so the tests that
// inspect the state themselves pass nullptr.
struct Case {
    const char* name;
    Registers registers;
    std::function<void(const g::DrawState&)> check;
    g::DrawInputs inputs = {};
};

// buildDrawState is not handed the registers; it reads them from shared GE state, so
// setDrawRegisters has to run first. Later builds therefore replace what earlier ones set up.
g::DrawState build(const Case& c, u8 primitive = 0) {
    kt2test::setDrawRegisters(c.registers);
    g::DrawState out;
    g::buildDrawState(out, primitive, c.inputs);
    return out;
}

// Inputs for a draw with texture 7 bound. The scales and offsets are four different powers of two,
// exact as floats, so a check can compare them with plain equality and a swapped pair would show.
g::DrawInputs texture(s32 levels, bool renderTarget = false) {
    g::DrawInputs in;
    in.texture = 7;
    in.levels = levels;
    in.isRenderTarget = renderTarget;
    in.rtAlphaOne = renderTarget;
    in.scaleU = 0.5f;
    in.scaleV = 0.25f;
    in.offsetU = 0.125f;
    in.offsetV = 0.0625f;
    return in;
}

TEST(RenderState, DrawStatesFromRegisters) {
    // clang-format off
    const Case cases[] = {
        {"an ordinary draw",
         {},
         [](const g::DrawState& d) {
             // Bits 0 to 2 stand for the colour channels and bit 3 for alpha, so 7 writes colour
             // and leaves alpha alone.
             EXPECT_EQ(d.colorMask, 7);
             EXPECT_EQ(d.scissorX1, 0);
             EXPECT_EQ(d.scissorX2, 480);
             EXPECT_EQ(d.scissorY2, 272);
             EXPECT_EQ(d.depthClamp, 1);
             // The fields are ORed so that one comparison proves all five to be zero.
             EXPECT_EQ(d.depthTest | d.stencilTest | d.blendEnable | d.texture | d.fog, 0u);
         }},
        {"scissor corners are inclusive",
         {{0xD4, 10 | 20 << 10}, {0xD5, 99 | 49 << 10}},
         [](const g::DrawState& d) {
             // Each corner packs x in the low ten bits and y above them. The second register names
             // the last pixel inside, 99 and 49, while the state holds the first one outside, 100
             // and 50.
             EXPECT_EQ(d.scissorX1, 10);
             EXPECT_EQ(d.scissorY1, 20);
             EXPECT_EQ(d.scissorX2, 100);
             EXPECT_EQ(d.scissorY2, 50);
         }},
        {"a masked green channel", {{0xE8, 0x00FF00}}, [](const g::DrawState& d) { EXPECT_EQ(d.colorMask, 5); }},
        {"clear of colour only",
         {{0xD3, 0x101}, {0x21, 1}, {0x1E, 1}},
         [](const g::DrawState& d) {
             // Bit 0 of 0xD3 turns clear mode on and bit 8 asks for colour. Blending and texturing
             // are enabled and a texture is bound, yet a clear must ignore all of that.
             EXPECT_EQ(d.clearMode, 1);
             EXPECT_EQ(d.colorMask, 7);
             EXPECT_EQ(d.depthTest | d.stencilTest | d.blendEnable | d.texture, 0u);
         },
         texture(1)},
        {"clear on 565: bit 9 adds no stencil and no alpha",
         {{0xD3, 0x701}, {0xD2, 0}, {0xE9, 0}},
         [](const g::DrawState& d) {
             // 0x701 asks for colour, alpha and depth together, but 0xD2 = 0 selects 565, which
             // has no alpha bits to clear.
             EXPECT_EQ(d.stencilTest, 0);
             EXPECT_EQ(d.colorMask, 7);
             // GL writes depth only while the depth test is enabled, so a depth clear turns the
             // test on with function 1, which passes every pixel.
             EXPECT_EQ(d.depthTest, 1);
             EXPECT_EQ(d.depthFunc, 1);
             EXPECT_EQ(d.depthWrite, 1);
         }},
        {"clear of alpha as stencil",
         {{0xD3, 0x201}, {0xE9, 0x0F}},
         [](const g::DrawState& d) {
             // 2 differs from the 1 that the stencil cases below expect: in a clear the alpha is
             // not a constant taken from the stencil operation.
             EXPECT_EQ(d.alphaOut, 2);
             EXPECT_EQ(d.stencilTest, 1);
             EXPECT_EQ(d.stencilFunc, 1);
             EXPECT_EQ(d.stencilMask, 0xFF);
             // Operation 2 is replace. With it in all three places the stencil value is written
             // whatever the stencil and depth tests say.
             EXPECT_EQ(d.stencilFail, 2);
             EXPECT_EQ(d.stencilDepthFail, 2);
             EXPECT_EQ(d.stencilPass, 2);
             // Bits set in 0xE9 protect the destination, so the GL write mask is the complement:
             // 0x0F becomes 0xF0.
             EXPECT_EQ(d.stencilWriteMask, 0xF0);
             EXPECT_EQ(d.colorMask, 8); // alpha only: colour was not asked for
             EXPECT_EQ(d.depthTest, 0);
         }},
        {"clear with the alpha fully masked", {{0xD3, 0x201}}, [](const g::DrawState& d) {
             // The row sets no 0xE9 and relies on the mask that setDrawRegisters leaves there.
             // With no stencil bit writable the stencil test is dropped, and since colour was not
             // requested either, nothing at all is written.
             EXPECT_EQ(d.stencilTest, 0);
             EXPECT_EQ(d.colorMask, 0);
         }},
        {"mipmap filter on a single level",
         {{0x1E, 1}, {0xC6, 0x106}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.texture, 7u);
             // The low bits ask for filter 6, which blends between mip levels. With one level
             // there is nothing to blend, so it falls back to 0, the same filter without
             // mipmapping.
             EXPECT_EQ(d.minFilter, 0);
             EXPECT_EQ(d.magLinear, 1);
             EXPECT_EQ(d.minLod, 0.0f);
             // 1000 stands for no upper limit, as it is far beyond any level a 512-texel texture
             // can have.
             EXPECT_EQ(d.maxLod, 1000.0f);
         },
         texture(1)},
        {"mipmap filter with levels", {{0x1E, 1}, {0xC6, 0x007}, {0xC7, 0x100}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.minFilter, 7);
             EXPECT_EQ(d.magLinear, 0);
             // 0xC7 holds the S mode in bit 0 and the T mode in bit 8, so 0x100 clamps T alone.
             EXPECT_EQ(d.clampS, 0);
             EXPECT_EQ(d.clampT, 1);
         },
         texture(4)},
        {"fixed level with a bias of -2 samples level 0", {{0x1E, 1}, {0xC8, 1 | 0xE0 << 16}},
         [](const g::DrawState& d) {
             // The bias is a signed byte in sixteenths: 0xE0 is -32, or -2 levels, which is held
             // at 0. A fixed level is made by setting both limits to it, so lodBias stays 0 and
             // does not shift it twice. The next row has 0x50 / 16 = 5, held at 3, the last of
             // four levels.
             EXPECT_EQ(d.minLod, 0.0f);
             EXPECT_EQ(d.maxLod, 0.0f);
             EXPECT_EQ(d.lodBias, 0.0f);
         },
         texture(4)},
        {"fixed level past the last", {{0x1E, 1}, {0xC8, 3 | 0x50 << 16}},
         [](const g::DrawState& d) { EXPECT_EQ(d.minLod, 3.0f); },
         texture(4)},
        {"automatic level with a bias", {{0x1E, 1}, {0xC8, 0x18 << 16}},
         [](const g::DrawState& d) {
             // 0x18 is 24 sixteenths, or 1.5. In automatic mode the value goes to lodBias and the
             // upper limit stays open.
             EXPECT_EQ(d.lodBias, 1.5f);
             EXPECT_EQ(d.maxLod, 1000.0f);
         },
         texture(4)},
        {"texture function, alpha, doubling, environment colour and projection",
         {{0x1E, 1}, {0xC9, 0x10102}, {0xCA, 0x123456}, {0xC0, 1}},
         [](const g::DrawState& d) {
             // 0x10102 splits into function 2 in the low bits, the alpha flag at bit 8 and colour
             // doubling at bit 16.
             EXPECT_EQ(d.texFunc, 2);
             EXPECT_EQ(d.texAlpha, 1);
             EXPECT_EQ(d.colorDouble, 1);
             EXPECT_EQ(d.texEnvColor, 0x123456u);
             EXPECT_EQ(d.useQ, 1);
         },
         texture(1)},
        {"no projection in through mode", {{0x1E, 1}, {0xC0, 1}, {0x12, 1u << 23}},
         [](const g::DrawState& d) { EXPECT_EQ(d.useQ, 0); }, texture(1)},
        {"sampling a render target", {{0x1E, 1}, {0xC7, 1}},
         [](const g::DrawState& d) {
             // The target's own sampling path takes over here, so wrapping and the scale into the
             // larger image are passed on as separate fields.
             EXPECT_EQ(d.sampleTarget, 1);
             EXPECT_EQ(d.targetAlphaOne, 1);
             EXPECT_EQ(d.targetRepeat, 2); // S clamps, T repeats in the shader
             // rtScale holds scaleU, scaleV, offsetU and offsetV in that order; checking the first
             // and last pins both ends.
             EXPECT_EQ(d.rtScale[0], 0.5f);
             EXPECT_EQ(d.rtScale[3], 0.0625f);
         },
         texture(1, true)},
        {"texturing off leaves the binding unused", {{0xC6, 1}},
         [](const g::DrawState& d) { EXPECT_EQ(d.texture, 0u); }, texture(1)},
        {"secondary colour", {{0x17, 1}, {0x5E, 1}}, [](const g::DrawState& d) { EXPECT_EQ(d.secondary, 1); }},
        {"no secondary colour in through mode", {{0x17, 1}, {0x5E, 1}, {0x12, 1u << 23}},
         [](const g::DrawState& d) { EXPECT_EQ(d.secondary, 0); }},
        {"alpha test", {{0x22, 1}, {0xDB, 4 | 0x80 << 8 | 0xF0 << 16}},
         [](const g::DrawState& d) {
             // 0xDB packs the function in its low byte, then the reference, then the mask.
             // Function 1 passes everything, which is why the next row expects the test to be off.
             EXPECT_EQ(d.alphaTest, 1);
             EXPECT_EQ(d.alphaFunc, 4);
             EXPECT_EQ(d.alphaRef, 0x80);
             EXPECT_EQ(d.alphaMask, 0xF0);
         }},
        {"alpha test that always passes", {{0x22, 1}, {0xDB, 1 | 0x80 << 8}},
         [](const g::DrawState& d) { EXPECT_EQ(d.alphaTest, 0); }},
        {"colour test", {{0x27, 1}, {0xD8, 2}, {0xD9, 0x00FF00}, {0xDA, 0xFFFFFF}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.colorTest, 1);
             EXPECT_EQ(d.colorFunc, 2);
             EXPECT_EQ(d.colorRef, 0x00FF00u);
             EXPECT_EQ(d.colorTestMask, 0xFFFFFFu);
         }},
        {"colour test that always passes", {{0x27, 1}, {0xD8, 1}},
         [](const g::DrawState& d) { EXPECT_EQ(d.colorTest, 0); }},
        {"fog", {{0x1F, 1}, {0xCF, 0x808080}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.fog, 1);
             EXPECT_EQ(d.fogColor, 0x808080u);
         }},
        {"no fog in through mode", {{0x1F, 1}, {0x12, 1u << 23}}, [](const g::DrawState& d) { EXPECT_EQ(d.fog, 0); }},
        {"depth range", {{0xD6, 0x1000}, {0xD7, 0x8000}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.depthRangeTest, 1);
             // The 16-bit depth limits are divided by 65535, so 0xFFFF would become exactly 1.
             EXPECT_FLOAT_EQ(d.depthMin, 0x1000 / 65535.0f);
             EXPECT_FLOAT_EQ(d.depthMax, 0x8000 / 65535.0f);
         }},
        {"logic op", {{0x28, 1}, {0xE6, 6}}, [](const g::DrawState& d) { EXPECT_EQ(d.logicOp, 7); }},
        {"logic op copy is off", {{0x28, 1}, {0xE6, 3}}, [](const g::DrawState& d) { EXPECT_EQ(d.logicOp, 0); }},
        {"depth test without writes", {{0x23, 1}, {0xDE, 5}, {0xE7, 1}},
         [](const g::DrawState& d) {
             // 0xE7 = 1 forbids depth writes, so depthWrite is the inverse of the register.
             EXPECT_EQ(d.depthTest, 1);
             EXPECT_EQ(d.depthFunc, 5);
             EXPECT_EQ(d.depthWrite, 0);
         }},
        {"no stencil on 565", {{0x24, 1}, {0xD2, 0}, {0xE9, 0}}, [](const g::DrawState& d) { EXPECT_EQ(d.stencilTest, 0); }},
        {"stencil replace on 5551, reference 0x90",
         {{0x24, 1}, {0xD2, 1}, {0xE9, 0}, {0xDC, 2 | 0x90 << 8 | 0xFF << 16}, {0xDD, 0x020100}},
         [](const g::DrawState& d) {
             // 0xDD holds the operations for stencil fail, depth fail and pass from its low byte
             // upwards, so 0x020100 gives 0, 1 and 2.
             EXPECT_EQ(d.stencilTest, 1);
             EXPECT_EQ(d.stencilFunc, 2);
             EXPECT_EQ(d.stencilRef, 0x90);
             EXPECT_EQ(d.stencilMask, 0xFF);
             EXPECT_EQ(d.stencilFail, 0);
             EXPECT_EQ(d.stencilDepthFail, 1);
             EXPECT_EQ(d.stencilPass, 2);
             EXPECT_EQ(d.stencilWriteMask, 0xFF);
             EXPECT_EQ(d.alphaOut, 1);
             // 5551 has one alpha bit, so the written value follows the top bit of the reference:
             // 0x90 gives 0xFF, and 0x70 in the next row gives 0. stencilRef itself keeps 0x90 for
             // the comparison.
             EXPECT_EQ(d.alphaOutValue, 0xFF);
             // 15 includes the alpha bit: the pass operation changes the stencil, which the GE
             // keeps in destination alpha, so the shader's constant must reach that channel.
             EXPECT_EQ(d.colorMask, 15);
         }},
        {"stencil replace on 5551, reference 0x70",
         {{0x24, 1}, {0xD2, 1}, {0xE9, 0}, {0xDC, 0x70 << 8}, {0xDD, 0x020000}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.alphaOut, 1);
             EXPECT_EQ(d.alphaOutValue, 0);
         }},
        {"stencil replace on 8888 writes the reference", {{0x24, 1}, {0xE9, 0}, {0xDC, 0x70 << 8}, {0xDD, 0x020000}},
         [](const g::DrawState& d) { EXPECT_EQ(d.alphaOutValue, 0x70); }},
        {"stencil zero writes alpha 0", {{0x24, 1}, {0xE9, 0}, {0xDC, 0x70 << 8}, {0xDD, 0x010000}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.alphaOut, 1);
             EXPECT_EQ(d.alphaOutValue, 0);
             EXPECT_EQ(d.colorMask, 15);
         }},
        {"stencil keep leaves the alpha alone", {{0x24, 1}, {0xE9, 0}, {0xDD, 0}},
         [](const g::DrawState& d) {
             EXPECT_EQ(d.alphaOut, 0);
             // With keep there is no new value for alpha, so its channel is masked off and the old
             // contents survive.
             EXPECT_EQ(d.colorMask, 7);
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the row in any failure, since the checks themselves run inside unnamed lambdas.
        SCOPED_TRACE(c.name);
        c.check(build(c));
    }
    // The primitive and the render scale.
    Case lines{"lines", {}, nullptr};
    // Points and lines carry no scale of their own in the registers; the size in the state comes
    // from the render scale, here 3.
    lines.inputs.renderScale = 3;
    g::DrawState d = build(lines, 1);
    EXPECT_EQ(d.primitive, 1);
    EXPECT_EQ(d.pointSize, 3.0f);
}

// The registers are set afresh for each build, so a state that kept anything from the draw before
// would fail the first comparison.
TEST(RenderState, EqualRegistersGiveByteEqualStates) {
    Case c{"blend", {{0x21, 1}, {0xDF, 0x032}, {0x22, 1}, {0xDB, 4}}, nullptr};
    g::DrawState a = build(c);
    g::DrawState b = build(c);
    EXPECT_TRUE(g::sameDrawState(a, b));
    c.registers.push_back({0xCF, 1}); // fog colour without fog: no change
    EXPECT_TRUE(g::sameDrawState(a, build(c)));
    // 0x032 uses factors 2 and 3, so neither side reads the fixed colour. It is still recorded
    // whenever blending is on, unlike the fog colour above, and so makes the states differ.
    c.registers.push_back({0xE0, 1});
    EXPECT_FALSE(g::sameDrawState(a, build(c)));
}

// GL has no factor for several GE modes, so part of the work moves to the shader. For A=2, B=3 the
// shader multiplies the source by its alpha under factor ONE, and supplies 1 - source alpha as a
// second output, used through SRC1_COLOR. For min and max the multipliers must be 0, because GL
// ignores the factors there and a scaled source would change the result.
TEST(RenderState, BlendModesOntoGlFactorsAndShaderMultipliers) {
    // The first five values go into the registers. The rest are expected: src and dst are indices
    // into kGlBlendFactors, srcMul and dstMul select the shader's multiplier, 0 meaning none.
    struct Blend {
        u32 a, b, equation, fixA, fixB;
        u8 glEquation, src, srcMul, dst, dstMul;
        bool approximated = false; // logged once, by the test below
    };
    // Between them the rows give every source factor 0-10 and every destination factor 0-10.
    // clang-format off
    const Blend blends[] = {
        {2, 3, 0, 0, 0, 0, 1, 1, 2, 4},               // classic alpha blending
        {0, 1, 1, 0, 0, 1, 3, 0, 2, 2},               // destination colour, 1 - source colour
        {4, 5, 2, 0, 0, 2, 5, 0, 6, 0},               // destination alphas
        {6, 7, 0, 0, 0, 0, 1, 3, 2, 6},               // doubled source alphas
        {7, 4, 0, 0, 0, 0, 1, 4, 5, 0},
        {1, 0, 0, 0, 0, 0, 4, 0, 2, 1},               // 1 - destination colour, source colour
        {3, 2, 0, 0, 0, 0, 1, 2, 2, 3},               // 1 - source alpha, source alpha
        {5, 6, 0, 0, 0, 0, 6, 0, 2, 5, true},         // 1 - destination alpha, 2 x source alpha
        {8, 8, 0, 0, 0, 0, 5, 6, 5, 0, true},         // 2 x destination alpha
        {9, 9, 0, 0, 0, 0, 6, 0, 6, 0, true},         // 1 - 2 x destination alpha
        {10, 10, 0, 0xFFFFFF, 0xFFFFFF, 0, 1, 0, 1, 0}, // white fixed colours are ONE
        {10, 11, 0, 0, 0, 0, 0, 0, 0, 0},               // black ones ZERO
        {12, 13, 0, 0x808080, 0x404040, 0, 1, 5, 2, 7}, // others are multiplied
        {15, 15, 0, 0xFFFFFE, 0x000001, 0, 1, 5, 2, 7}, // nearly white or black is multiplied too
        {2, 3, 3, 0, 0, 3, 1, 0, 1, 0},                 // min: ONE, ONE
        {2, 3, 4, 0, 0, 4, 1, 0, 1, 0},                 // max
        {2, 3, 6, 0, 0, 5, 1, 1, 2, 4},                 // 6 and 7 are drawn as 5
    };
    // clang-format on
    for (const Blend& b : blends) {
        Case c{
            "blend",
            {{0x21, 1}, {0xDF, b.a | b.b << 4 | b.equation << 8}, {0xE0, b.fixA}, {0xE1, b.fixB}},
            nullptr};
        // Captured around build alone, so the log holds just what this one mode printed.
        testing::internal::CaptureStderr();
        g::DrawState d = build(c);
        std::string log = testing::internal::GetCapturedStderr();
        SCOPED_TRACE("A=" + std::to_string(b.a) + " B=" + std::to_string(b.b) +
                     " eq=" + std::to_string(b.equation));
        EXPECT_EQ(d.blendEnable, 1);
        EXPECT_EQ(d.blendEquation, b.glEquation);
        EXPECT_EQ(d.blendSrc, b.src);
        EXPECT_EQ(d.shaderSrcMul, b.srcMul);
        EXPECT_EQ(d.blendDst, b.dst);
        EXPECT_EQ(d.shaderDstMul, b.dstMul);
        EXPECT_EQ(d.fixA, b.fixA);
        EXPECT_EQ(d.fixB, b.fixB);
        // Approximated rows are not checked for a message here, because it may already have been
        // printed earlier in the process.
        if (!b.approximated) {
            EXPECT_EQ(log.find("approximated"), std::string::npos) << log;
        }
    }
    // Logic ops turn blending off in GL, not in the record: the draw path decides.
    EXPECT_EQ(g::kGlBlendFactors[2], 0x88F9u); // SRC1_COLOR
    EXPECT_EQ(g::kGlLogicOpBase + 3, 0x1503u); // COPY
}

TEST(RenderState, ApproximatedModesAreLoggedOnceEach) {
    // Builds one state with the given 0xDF value and returns what it printed to stderr. The modes
    // used below are absent from the table above: a shared one would have spent its single message
    // in whichever test ran first.
    auto blendLog = [](u32 mode) {
        Case c{"blend", {{0x21, 1}, {0xDF, mode}}, nullptr};
        testing::internal::CaptureStderr();
        build(c);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_NE(blendLog(0x8 | 0x3 << 4).find("approximated blend mode A=8 B=3 eq=0"),
              std::string::npos);
    EXPECT_EQ(blendLog(0x8 | 0x3 << 4), "");
    // Changing B alone makes a new mode, so it is logged although A=8 has been seen.
    EXPECT_NE(blendLog(0x8 | 0x2 << 4).find("approximated blend mode A=8 B=2 eq=0"),
              std::string::npos);
    // The equation is part of the mode as well and appears in the message.
    EXPECT_NE(blendLog(0x2 | 0x9 << 4 | 5 << 8).find("A=2 B=9 eq=5"), std::string::npos);
}

// The switch is read from the environment and then remembered, so each change needs a reread
// before it takes effect. It must drop the depth test of ordinary draws but not of clears, which
// need the test enabled to write depth.
TEST(RenderState, TheNoDepthTestSwitchKeepsClearsOfDepth) {
    kt3test::setEnvironment("KT2_DEBUG_NO_ZTEST", "1");
    g::rereadRenderSwitchesForTesting();
    g::DrawState draw = build(Case{"draw", {{0x23, 1}, {0xDE, 4}}, nullptr});
    g::DrawState clear = build(Case{"clear", {{0xD3, 0x401}}, nullptr});
    // Restored before the expectations, so that the last one can show the same draw getting its
    // depth test back.
    kt3test::setEnvironment("KT2_DEBUG_NO_ZTEST", nullptr);
    g::rereadRenderSwitchesForTesting();
    EXPECT_EQ(draw.depthTest, 0);
    EXPECT_EQ(clear.depthTest, 1);
    EXPECT_EQ(build(Case{"draw", {{0x23, 1}, {0xDE, 4}}, nullptr}).depthTest, 1);
}

} // namespace

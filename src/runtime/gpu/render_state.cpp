// The draw state from the GE registers. The framebuffer alpha doubles as the stencil value, so a
// stencil pass of zero or replace also writes the alpha; GE blend factors that OpenGL lacks are
// computed in the fragment shader (source side) or reach GL as the shader's second colour
// through dual-source blending (destination side).

#include <algorithm>
#include <bitset>
#include <cstdlib>

#include "runtime/core/log.h"
#include "runtime/gpu/draw_state.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/ge_testing.h"

namespace kt2rt::gpu {

// Indexed by the three-bit GE function number, so the order matters: 1 is GL_ALWAYS, which is why
// buildDrawState leaves the alpha test off for that value.
const u32 kGlCompareFunctions[8] = {0x0200, 0x0207, 0x0202, 0x0205, 0x0201, 0x0203, 0x0204, 0x0206};
// GE operations 6 and 7 fall back to GL_KEEP, so any three-bit field is a valid index.
const u32 kGlStencilOps[8] = {0x1E00, 0x0000, 0x1E01, 0x150A, 0x1E02, 0x1E03, 0x1E00, 0x1E00};
// OpenGL has no absolute difference, so entry 5 repeats GL_FUNC_SUBTRACT; setupBlend caps its
// index at 5.
const u32 kGlBlendEquations[6] = {0x8006, 0x800A, 0x800B, 0x8007, 0x8008, 0x800A};
const u32 kGlBlendFactors[9] = {0x0000, 0x0001, 0x88F9, 0x0306, 0x0307,
                                0x0304, 0x0305, 0x0302, 0x0303};
// From entry 4 on these are mipmap filters, and bit 0 of the index still selects linear filtering
// within a level.
const u32 kGlMinFilters[8] = {0x2600, 0x2601, 0x2600, 0x2601, 0x2700, 0x2701, 0x2702, 0x2703};

namespace {

// Indices into kGlBlendFactors.
enum : u8 {
    kZero = 0,
    kOne = 1,
    kSrc1Color = 2,
    kDstColor = 3,
    kOneMinusDstColor = 4,
    kDstAlpha = 5,
    kOneMinusDstAlpha = 6
};

// One GE factor split into the part GL applies and the part the shader multiplies in. The shader
// codes are numbered separately for each side: 5 is the fixed colour on the source side but GE
// factor 6 on the destination side.
struct BlendFactor {
    u8 gl;
    u8 shader; // multiplier computed in the shader, 0 none
};

// GE source factors 0-9; 10-15 are the fixed colour A.
constexpr BlendFactor kSourceFactors[10] = {
    {kDstColor, 0}, {kOneMinusDstColor, 0}, {kOne, 1}, {kOne, 2},
    {kDstAlpha, 0}, {kOneMinusDstAlpha, 0}, {kOne, 3}, {kOne, 4},
    {kDstAlpha, 6}, {kOneMinusDstAlpha, 0},
};
// GE destination factors 0-9; 10-15 are the fixed colour B.
constexpr BlendFactor kDestinationFactors[10] = {
    {kSrc1Color, 1}, {kSrc1Color, 2},        {kSrc1Color, 3}, {kSrc1Color, 4},
    {kDstAlpha, 0},  {kOneMinusDstAlpha, 0}, {kSrc1Color, 5}, {kSrc1Color, 6},
    {kDstAlpha, 0},  {kOneMinusDstAlpha, 0},
};

// One bit per blend mode word (4 + 4 + 3 bits), so each approximated combination is logged only
// once.
std::bitset<2048> seenApproximations;

int depthTestSwitch = -1; // KT2_DEBUG_NO_ZTEST, read on first use: 1 set, 0 unset

// The variable only has to exist, its value is ignored. The answer is cached, so later changes to
// the environment have no effect until rereadRenderSwitchesForTesting runs.
bool noDepthTest() {
    if (depthTestSwitch < 0) depthTestSwitch = std::getenv("KT2_DEBUG_NO_ZTEST") != nullptr ? 1 : 0;
    return depthTestSwitch == 1;
}

inline bool bit(u32 word, int n) { return ((word >> n) & 1) != 0; }
inline bool enabled(const GeState& s, u8 command) { return bit(s.registers[command], 0); }
inline u32 rgb(const GeState& s, u8 command) { return s.registers[command] & 0x00FFFFFF; }

// A fixed blend colour: white and black are GL's ONE and ZERO, anything else is multiplied.
BlendFactor fixedFactor(u32 color, u8 otherGl, u8 shader) {
    // The two exact cases need no shader multiplier. For other colours the source side passes
    // kOne, since the shader has already scaled the source, while the destination side passes
    // kSrc1Color to bring the factor in as the second output.
    if (color == 0xFFFFFF) return {kOne, 0};
    if (color == 0) return {kZero, 0};
    return {otherGl, shader};
}

void setupTexture(const GeState& s, const DrawInputs& in, bool through, DrawState& out) {
    out.texture = in.texture;
    const u32 filter = s.registers[kCmdTextureFilter];
    out.magLinear = bit(filter, 8);
    out.minFilter = static_cast<u8>(filter & 7);
    // With a single level there is nothing to choose between, so only the within-level bit is
    // kept: 6 becomes 0 (nearest) and 7 becomes 1 (linear).
    if (out.minFilter >= 4 && in.levels <= 1) out.minFilter &= 1;
    const u32 wrap = s.registers[kCmdTextureWrap];
    out.clampS = bit(wrap, 0);
    out.clampT = bit(wrap, 8);
    out.minLod = 0.0f;
    out.maxLod = 1000.0f;
    const u32 level = s.registers[kCmdTextureLevelMode];
    // The bias is a signed byte in sixteenths of a level: 0x18 gives 1.5 and 0xF0 gives -1.0.
    const float bias = static_cast<s8>((level >> 16) & 0xFF) / 16.0f;
    const u32 mode = level & 3;
    // These modes pin the level by making both limits equal: a bias of 2.5 with three levels gives
    // 2.0. The inner max keeps the upper bound from dropping below zero, which std::clamp does not
    // allow.
    if (mode == 1 || mode == 3) {
        out.minLod = out.maxLod =
            std::clamp(bias, 0.0f, static_cast<float>(std::max(in.levels - 1, 0)));
    } else {
        out.lodBias = bias;
    }
    const u32 func = s.registers[kCmdTextureFunction];
    out.texFunc = static_cast<u8>(func & 7);
    out.texAlpha = bit(func, 8);
    out.colorDouble = bit(func, 16);
    out.texEnvColor = rgb(s, kCmdTextureEnvColor);
    out.useQ = !through && (s.registers[kCmdTexMap] & 3) == 1;
    out.sampleTarget = in.isRenderTarget;
    out.targetAlphaOne = in.rtAlphaOne;
    if (out.sampleTarget) {
        // Bit 0 means repeat in S and bit 1 repeat in T, the inverse of the clamp flags.
        out.targetRepeat = static_cast<u8>((out.clampS ? 0 : 1) | (out.clampT ? 0 : 2));
        out.rtScale[0] = in.scaleU;
        out.rtScale[1] = in.scaleV;
        out.rtScale[2] = in.offsetU;
        out.rtScale[3] = in.offsetV;
    }
}

} // namespace

void rereadRenderSwitchesForTesting() { depthTestSwitch = -1; }

// Fills only the blend fields and expects a freshly cleared state, because the minimum and maximum
// path returns without touching the shader multipliers.
void setupBlend(DrawState& out) {
    const GeState& s = geState();
    const u32 mode = s.registers[kCmdBlendMode];
    const u32 a = mode & 0xF;
    const u32 b = (mode >> 4) & 0xF;
    const u32 equation = (mode >> 8) & 7;
    out.blendEnable = 1;
    out.blendEquation = static_cast<u8>(std::min<u32>(equation, 5));
    out.fixA = rgb(s, kCmdBlendFixedA);
    out.fixB = rgb(s, kCmdBlendFixedB);

    const bool approximated = equation == 5 || a == 8 || a == 9 || b == 6 || b == 8 || b == 9;
    if (approximated && !seenApproximations.test(mode & 0x7FF)) {
        seenApproximations.set(mode & 0x7FF);
        logMessage(kLogWarning, "GE", "approximated blend mode A=%u B=%u eq=%u", a, b, equation);
    }
    // GL ignores the blend factors for minimum and maximum, so the GE factors are not translated.
    if (equation == 3 || equation == 4) {
        out.blendSrc = out.blendDst = kOne;
        return;
    }
    // Mode 0x32 has a = 2 and b = 3: the source becomes kOne with shader code 1, the destination
    // kSrc1Color with shader code 4.
    BlendFactor src = a < 10 ? kSourceFactors[a] : fixedFactor(out.fixA, kOne, 5);
    BlendFactor dst = b < 10 ? kDestinationFactors[b] : fixedFactor(out.fixB, kSrc1Color, 7);
    out.blendSrc = src.gl;
    out.shaderSrcMul = src.shader;
    out.blendDst = dst.gl;
    out.shaderDstMul = dst.shader;
}

// Starts from a cleared state and sets only what the registers enable. Clear mode takes its own
// short path and returns early; otherwise texture, tests, blending, depth and stencil follow, with
// the colour mask stored last because the stencil step may add alpha to it.
void buildDrawState(DrawState& out, u8 primitive, const DrawInputs& in) {
    const GeState& s = geState();
    clearDrawState(out);
    out.primitive = primitive;
    out.pointSize = in.renderScale;
    out.depthClamp = 1;

    const u32 scissor1 = s.registers[kCmdScissorStart];
    const u32 scissor2 = s.registers[kCmdScissorEnd];
    out.scissorX1 = static_cast<s16>(scissor1 & 0x3FF);
    out.scissorY1 = static_cast<s16>((scissor1 >> 10) & 0x3FF);
    // The end registers are inclusive and the stored ends exclusive: 479 becomes 480.
    out.scissorX2 = static_cast<s16>((scissor2 & 0x3FF) + 1);
    out.scissorY2 = static_cast<s16>(((scissor2 >> 10) & 0x3FF) + 1);

    const u32 colorMask = s.registers[kCmdColorMask];
    u8 channels = 0;
    // A channel is switched off only when all eight of its mask bits are set: 0x00FF00 leaves red
    // and blue, while 0x0F0F0F leaves all three on.
    for (int c = 0; c < 3; ++c)
        if (((colorMask >> (8 * c)) & 0xFF) != 0xFF) channels |= static_cast<u8>(1 << c);
    const u32 alphaMask = s.registers[kCmdAlphaMask] & 0xFF;
    const u32 format = s.registers[kCmdFramebufferFormat] & 3;
    const u8 alphaBit = 1 << 3;

    const u32 clear = s.registers[kCmdClearMode];
    if (bit(clear, 0)) {
        out.clearMode = 1;
        u8 mask = bit(clear, 8) ? channels : 0;
        // Function 1 is always and operation 2 is replace, so the old stencil value never matters.
        // The write mask is the inverted alpha mask: 0x0F protects the low four bits and gives
        // 0xF0.
        if (bit(clear, 9) && format != 0 && alphaMask != 0xFF) {
            out.alphaOut = 2;
            out.stencilTest = 1;
            out.stencilFunc = 1;
            out.stencilRef = 0;
            out.stencilMask = 0xFF;
            out.stencilFail = out.stencilDepthFail = out.stencilPass = 2;
            out.stencilWriteMask = static_cast<u8>(~alphaMask);
            mask |= alphaBit;
        }
        // GL writes depth only while the depth test is enabled, so the test is turned on with the
        // always function.
        if (bit(clear, 10)) {
            out.depthTest = 1;
            out.depthFunc = 1;
            out.depthWrite = 1;
        }
        out.colorMask = mask;
        // Texturing, the alpha and colour tests, fog, blending and logic ops stay as cleared,
        // whatever their enable registers say.
        return;
    }

    const bool through = bit(s.registers[kCmdVertexType], 23);
    if (enabled(s, kCmdTextureEnable) && in.texture != 0) setupTexture(s, in, through, out);
    out.secondary = !through && enabled(s, kCmdLightingEnable) && enabled(s, kCmdLightMode);

    const u32 alphaTest = s.registers[kCmdAlphaTest];
    // An always-passing test is left off, as it could not reject anything.
    if (enabled(s, kCmdAlphaTestEnable) && (alphaTest & 7) != 1) {
        out.alphaTest = 1;
        out.alphaFunc = static_cast<u8>(alphaTest & 7);
        out.alphaRef = static_cast<u8>(alphaTest >> 8);
        out.alphaMask = static_cast<u8>(alphaTest >> 16);
    }
    const u32 colorFunc = s.registers[kCmdColorTest] & 3;
    if (enabled(s, kCmdColorTestEnable) && colorFunc != 1) {
        out.colorTest = 1;
        out.colorFunc = static_cast<u8>(colorFunc);
        out.colorRef = rgb(s, kCmdColorReference);
        out.colorTestMask = rgb(s, kCmdColorTestMask);
    }
    if (!through) {
        if (enabled(s, kCmdFogEnable)) {
            out.fog = 1;
            out.fogColor = rgb(s, kCmdFogColor);
        }
        const u32 minDepth = s.registers[kCmdMinDepth] & 0xFFFF;
        const u32 maxDepth = s.registers[kCmdMaxDepth] & 0xFFFF;
        // The full range 0 to 65535 rejects nothing, so the test is enabled only when one of the
        // limits is tighter.
        if (minDepth != 0 || maxDepth < 0xFFFF) {
            out.depthRangeTest = 1;
            out.depthMin = minDepth / 65535.0f;
            out.depthMax = maxDepth / 65535.0f;
        }
    }
    if (enabled(s, kCmdBlendEnable)) setupBlend(out);
    const u32 logicOp = s.registers[kCmdLogicOp] & 0xF;
    // Stored plus one so that operation 0 differs from zero, the off value. Operation 3 is a plain
    // copy and needs no logic op.
    if (enabled(s, kCmdLogicOpEnable) && logicOp != 3) out.logicOp = static_cast<u8>(logicOp + 1);
    if (enabled(s, kCmdDepthTestEnable) && !noDepthTest()) {
        out.depthTest = 1;
        out.depthFunc = static_cast<u8>(s.registers[kCmdDepthTest] & 7);
        out.depthWrite = !bit(s.registers[kCmdDepthWriteDisable], 0);
    }

    u8 mask = channels;
    if (enabled(s, kCmdStencilTestEnable) && format != 0) {
        const u32 test = s.registers[kCmdStencilTest];
        const u32 ops = s.registers[kCmdStencilOp];
        out.stencilTest = 1;
        out.stencilFunc = static_cast<u8>(test & 7);
        out.stencilRef = static_cast<u8>(test >> 8);
        out.stencilMask = static_cast<u8>(test >> 16);
        out.stencilFail = static_cast<u8>(ops & 7);
        out.stencilDepthFail = static_cast<u8>((ops >> 8) & 7);
        out.stencilPass = static_cast<u8>((ops >> 16) & 7);
        out.stencilWriteMask = static_cast<u8>(~alphaMask);
        // Zero and replace give a result known before drawing, so the shader can output it as
        // alpha. Invert, increment and decrement depend on the stored value, and for them alpha
        // stays unwritten.
        if (alphaMask != 0xFF && (out.stencilPass == 1 || out.stencilPass == 2)) {
            out.alphaOut = 1;
            out.alphaOutValue = out.stencilPass == 1 ? 0 : out.stencilRef;
            // Format 1 has a single alpha bit, so the top bit decides: 0x90 becomes 0xFF and 0x7F
            // becomes 0.
            if (format == 1) out.alphaOutValue = (out.alphaOutValue & 0x80) ? 0xFF : 0;
            mask |= alphaBit;
        }
    }
    out.colorMask = mask;
}

} // namespace kt2rt::gpu

#pragma once
// Everything the vertices of one batch share: blending, depth, stencil, masks, scissor, the
// texture and its sampling, and the options of the fragment program. A record is always cleared
// to zero before its fields are set and compared byte by byte as a whole, so equal fields mean
// equal records. buildDrawState fills one from the GE registers. Emulation thread only.

#include <cstring>

#include "psp_recomp.h"

namespace kt2rt::gpu {

struct DrawState {
    u8 primitive; // 0 triangles, 1 lines, 2 points
    u8 blendEnable;
    u8 blendEquation; // 0 add, 1 subtract, 2 reverse subtract, 3 min, 4 max, 5 absolute difference
    u8 blendSrc;      // index into the GL blend factor table
    u8 blendDst;
    u8 logicOp; // 0 off, else the GE operation + 1
    u8 depthTest, depthFunc, depthWrite;
    u8 stencilTest, stencilFunc, stencilRef, stencilMask;
    u8 stencilFail, stencilDepthFail, stencilPass;
    u8 stencilWriteMask;
    u8 colorMask; // bit 0 red, 1 green, 2 blue, 3 alpha
    u8 depthClamp;
    s16 scissorX1, scissorY1, scissorX2, scissorY2; // PSP pixels; X2 and Y2 exclusive
    u32 texture;                                    // GL texture name, 0 = untextured
    u8 minFilter;
    u8 magLinear;
    u8 clampS, clampT;
    float lodBias, minLod, maxLod;
    u8 texFunc, texAlpha, colorDouble;
    u8 useQ;
    u8 sampleTarget, targetAlphaOne, targetRepeat;
    u8 alphaTest, alphaFunc, alphaRef, alphaMask;
    u8 colorTest, colorFunc;
    u8 fog;
    u8 clearMode;
    u8 shaderSrcMul, shaderDstMul;
    u8 alphaOut, alphaOutValue;
    u8 secondary;
    u8 depthRangeTest;
    u32 colorRef, colorTestMask;
    u32 texEnvColor, fogColor, fixA, fixB;
    float rtScale[4];
    float depthMin, depthMax;
    float pointSize;
};

inline void clearDrawState(DrawState& s) { std::memset(&s, 0, sizeof s); }
inline bool sameDrawState(const DrawState& a, const DrawState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the draw state needs besides the registers: the render scale and the current texture.
struct DrawInputs {
    float renderScale = 1.0f;
    u32 texture = 0; // 0 = none bound
    s32 levels = 1;
    bool isRenderTarget = false;
    bool rtAlphaOne = false;
    float scaleU = 1.0f, scaleV = 1.0f, offsetU = 0.0f, offsetV = 0.0f;
};

// Fills out from the GE registers for primitive 0 triangles, 1 lines, 2 points.
void buildDrawState(DrawState& out, u8 primitive, const DrawInputs& inputs);
// The blend part, for a draw with blending on; modes drawn approximately are logged once each.
void setupBlend(DrawState& out);

// GL values of the indices the record stores.
extern const u32 kGlCompareFunctions[8];
extern const u32 kGlStencilOps[8];
extern const u32 kGlBlendEquations[6];
extern const u32 kGlBlendFactors[9];
extern const u32 kGlMinFilters[8];
// GE logic operation n is GL_CLEAR + n.
inline constexpr u32 kGlLogicOpBase = 0x1500;

} // namespace kt2rt::gpu

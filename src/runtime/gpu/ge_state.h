#pragma once
// The GE's one register file: the last word of every command, the matrices and morph weights that
// the data commands stream, the OFFSET register, the loaded palette and the dirty bits that tell
// the draw side what to rebuild. Geometry, texture and render-state code reads the register words
// directly; the command interpreter is the only writer besides context restores and the palette
// loader. Emulation thread only.

#include <bit>
#include <cstdint>

#include "psp_recomp.h"

namespace kt2rt::gpu {

// Bits of GeState::dirty.
inline constexpr u32 kDirtyDrawState = 1u << 0;   // the draw state must be rebuilt
inline constexpr u32 kDirtyTexture = 1u << 1;     // the texture must be looked up again
inline constexpr u32 kDirtyFramebuffer = 1u << 2; // a framebuffer register changed
inline constexpr u32 kDirtyAll = kDirtyDrawState | kDirtyTexture | kDirtyFramebuffer;

inline constexpr u32 kClutCapacity = 4096;

// GE command numbers, which also index GeState::registers. The lights' and the texture levels'
// commands are numbered from their first: light i's position is kCmdLightPosition0 + 3 * i.
enum GeCommand : u8 {
    kCmdNop = 0x00,
    kCmdVertexAddress = 0x01,
    kCmdIndexAddress = 0x02,
    kCmdPrim = 0x04,
    kCmdBezier = 0x05,
    kCmdSpline = 0x06,
    kCmdBoundingBox = 0x07,
    kCmdJump = 0x08,
    kCmdBoundingBoxJump = 0x09,
    kCmdCall = 0x0A,
    kCmdReturn = 0x0B,
    kCmdEnd = 0x0C,
    kCmdSignal = 0x0E,
    kCmdFinish = 0x0F,
    kCmdBase = 0x10,
    kCmdVertexType = 0x12,
    kCmdOffset = 0x13,
    kCmdOrigin = 0x14,
    kCmdRegionEnd = 0x16,
    kCmdLightingEnable = 0x17,
    kCmdLightEnable0 = 0x18, // to 0x1B
    kCmdClipEnable = 0x1C,
    kCmdCullEnable = 0x1D,
    kCmdTextureEnable = 0x1E,
    kCmdFogEnable = 0x1F,
    kCmdBlendEnable = 0x21,
    kCmdAlphaTestEnable = 0x22,
    kCmdDepthTestEnable = 0x23,
    kCmdStencilTestEnable = 0x24,
    kCmdColorTestEnable = 0x27,
    kCmdLogicOpEnable = 0x28,
    kCmdBoneNumber = 0x2A,
    kCmdBoneData = 0x2B,
    kCmdMorphWeight0 = 0x2C, // to 0x33
    kCmdPatchDivision = 0x36,
    kCmdPatchPrimitive = 0x37,
    kCmdPatchFacing = 0x38,
    kCmdWorldNumber = 0x3A,
    kCmdWorldData = 0x3B,
    kCmdViewNumber = 0x3C,
    kCmdViewData = 0x3D,
    kCmdProjectionNumber = 0x3E,
    kCmdProjectionData = 0x3F,
    kCmdTexgenNumber = 0x40,
    kCmdTexgenData = 0x41,
    kCmdViewportScaleX = 0x42, // y, z follow
    kCmdViewportScaleZ = 0x44,
    kCmdViewportCenterX = 0x45, // y, z follow
    kCmdViewportCenterZ = 0x47,
    kCmdTexScaleU = 0x48,
    kCmdTexScaleV = 0x49,
    kCmdTexOffsetU = 0x4A,
    kCmdTexOffsetV = 0x4B,
    kCmdOffsetX = 0x4C,
    kCmdOffsetY = 0x4D,
    kCmdShadeMode = 0x50,
    kCmdReverseNormals = 0x51,
    kCmdMaterialUpdate = 0x53,
    kCmdEmissive = 0x54,
    kCmdMaterialAmbient = 0x55,
    kCmdMaterialDiffuse = 0x56,
    kCmdMaterialSpecular = 0x57,
    kCmdMaterialAlpha = 0x58,
    kCmdSpecularPower = 0x5B,
    kCmdAmbientLight = 0x5C,
    kCmdAmbientAlpha = 0x5D,
    kCmdLightMode = 0x5E,
    kCmdLightType0 = 0x5F,        // one per light
    kCmdLightPosition0 = 0x63,    // x, y, z per light
    kCmdLightDirection0 = 0x6F,   // x, y, z per light
    kCmdLightAttenuation0 = 0x7B, // constant, linear, quadratic per light
    kCmdSpotExponent0 = 0x87,     // one per light
    kCmdSpotCutoff0 = 0x8B,       // one per light
    kCmdLightColor0 = 0x8F,       // ambient, diffuse, specular per light
    kCmdCullFace = 0x9B,
    kCmdFramebufferAddress = 0x9C,
    kCmdFramebufferWidth = 0x9D,
    kCmdDepthAddress = 0x9E,
    kCmdTextureAddress0 = 0xA0,     // one per level
    kCmdTextureBufferWidth0 = 0xA8, // one per level
    kCmdClutAddress = 0xB0,
    kCmdClutAddressHigh = 0xB1,
    kCmdTransferSource = 0xB2,
    kCmdTransferSourceWidth = 0xB3,
    kCmdTransferDest = 0xB4,
    kCmdTransferDestWidth = 0xB5,
    kCmdTextureSize0 = 0xB8, // one per level
    kCmdTexMap = 0xC0,
    kCmdTexShade = 0xC1,
    kCmdTextureMode = 0xC2,
    kCmdTextureFormat = 0xC3,
    kCmdClutLoad = 0xC4,
    kCmdClutFormat = 0xC5,
    kCmdTextureFilter = 0xC6,
    kCmdTextureWrap = 0xC7,
    kCmdTextureLevelMode = 0xC8,
    kCmdTextureFunction = 0xC9,
    kCmdTextureEnvColor = 0xCA,
    kCmdTextureFlush = 0xCB,
    kCmdFogEnd = 0xCD,
    kCmdFogSlope = 0xCE,
    kCmdFogColor = 0xCF,
    kCmdFramebufferFormat = 0xD2,
    kCmdClearMode = 0xD3,
    kCmdScissorStart = 0xD4,
    kCmdScissorEnd = 0xD5,
    kCmdMinDepth = 0xD6,
    kCmdMaxDepth = 0xD7,
    kCmdColorTest = 0xD8,
    kCmdColorReference = 0xD9,
    kCmdColorTestMask = 0xDA,
    kCmdAlphaTest = 0xDB,
    kCmdStencilTest = 0xDC,
    kCmdStencilOp = 0xDD,
    kCmdDepthTest = 0xDE,
    kCmdBlendMode = 0xDF,
    kCmdBlendFixedA = 0xE0,
    kCmdBlendFixedB = 0xE1,
    kCmdLogicOp = 0xE6,
    kCmdDepthWriteDisable = 0xE7,
    kCmdColorMask = 0xE8,
    kCmdAlphaMask = 0xE9,
    kCmdTransferStart = 0xEA,
    kCmdTransferSourcePos = 0xEB,
    kCmdTransferDestPos = 0xEC,
    kCmdTransferSize = 0xEE,
    kCmdImmediateFirst = 0xF0, // the immediate-mode vertex commands, to 0xF9
    kCmdImmediateLast = 0xF9,
};

struct GeState {
    u32 registers[256];         // per command number, the last whole word executed
    float worldMatrix[12];      // 4 x 3, in upload order
    float viewMatrix[12];       // 4 x 3
    float projectionMatrix[16]; // 4 x 4
    float texgenMatrix[12];     // 4 x 3
    float boneMatrices[96];     // eight 4 x 3 matrices
    float morphWeights[8];
    u32 offset;             // the OFFSET register
    u8 clut[kClutCapacity]; // palette bytes of the last CLUT load
    u64 clutHash;           // content hash of those bytes
    u32 clutBytes;          // how many of them were loaded
    u32 vertexAddress;      // set by command 0x01
    u32 indexAddress;       // set by command 0x02
    u32 dirty;              // kDirty* bits
    u8 dirtyTable[256];     // per command, the bits a changed word sets
    bool traceActive;       // every executed word is logged on "GETRACE"

    // The 24-bit argument of a command's register word.
    u32 argument(u8 command) const { return registers[command] & 0x00FFFFFF; }
    // The register's argument as a GE float (argument << 8 read as an IEEE single).
    float floatArgument(u8 command) const { return std::bit_cast<float>(registers[command] << 8); }
};

// The process's GE state.
extern GeState geStateStorage;
inline GeState& geState() { return geStateStorage; }

// A 24-bit command argument as the GE float it encodes.
inline float geFloat(u32 argument) { return std::bit_cast<float>(argument << 8); }
// The 24-bit form of a stored GE float.
inline u32 geFloatBits(float value) { return std::bit_cast<u32>(value) >> 8; }

// Every register back to argument 0 (the CLUT format to 0xFF00), identity matrices, morph weight
// 0 at 1, no offset and no palette, and every dirty bit set. Addresses, the dirty table and the
// trace flag stay.
void resetGeState();

// Fills dirtyTable with the bits each command's change sets.
void buildDirtyTable();

} // namespace kt2rt::gpu

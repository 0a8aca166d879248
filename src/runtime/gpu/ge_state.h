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

// GE command numbers that the code names; the rest are used by number where they are read.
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
    kCmdBoneNumber = 0x2A,
    kCmdBoneData = 0x2B,
    kCmdMorphWeight0 = 0x2C,
    kCmdWorldNumber = 0x3A,
    kCmdWorldData = 0x3B,
    kCmdViewNumber = 0x3C,
    kCmdViewData = 0x3D,
    kCmdProjectionNumber = 0x3E,
    kCmdProjectionData = 0x3F,
    kCmdTexgenNumber = 0x40,
    kCmdTexgenData = 0x41,
    kCmdClutLoad = 0xC4,
    kCmdClutFormat = 0xC5,
    kCmdTextureFlush = 0xCB,
    kCmdTransferStart = 0xEA,
};

struct GeState {
    u32 registers[256];        // per command number, the last whole word executed
    float worldMatrix[12];     // 4 x 3, in upload order
    float viewMatrix[12];      // 4 x 3
    float projectionMatrix[16]; // 4 x 4
    float texgenMatrix[12];    // 4 x 3
    float boneMatrices[96];    // eight 4 x 3 matrices
    float morphWeights[8];
    u32 offset;                // the OFFSET register
    u8 clut[kClutCapacity];    // palette bytes of the last CLUT load
    u64 clutHash;              // content hash of those bytes
    u32 clutBytes;             // how many of them were loaded
    u32 vertexAddress;         // set by command 0x01
    u32 indexAddress;          // set by command 0x02
    u32 dirty;                 // kDirty* bits
    u8 dirtyTable[256];        // per command, the bits a changed word sets
    bool traceActive;          // every executed word is logged on "GETRACE"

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

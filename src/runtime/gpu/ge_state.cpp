/*
 * Holds the process's single GE state and prepares it in two independent steps. One expands a
 * short list of command ranges into a 256-entry table of the dirty bits a changed word sets; the
 * other returns registers, matrices, weights and palette to their defaults. The reset does not
 * touch the table, which is all zero until it is built.
 */
#include "runtime/gpu/ge_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kt2rt::gpu {

GeState geStateStorage{};

namespace {

// Both ends are inclusive.
struct DirtyRange {
    u8 first;
    u8 last;
    u8 bits;
};

// Geometry, lighting, viewport and matrix commands are read from the registers when vertices are
// transformed, so they never force a draw-state rebuild. Commands not listed set bit 0 only.
constexpr DirtyRange kDirtyRanges[] = {
    {0x00, 0x02, 0},
    {0x04, 0x0C, 0},
    {0x0E, 0x10, 0},
    {0x13, 0x14, 0},
    {0x17, 0x1B, 0},
    {0x26, 0x26, 0},
    {0x2A, 0x33, 0},
    {0x36, 0x38, 0},
    {0x3A, 0x4D, 0},
    {0x51, 0x51, 0},
    {0x53, 0x9A, 0},
    {0xB2, 0xB5, 0},
    {0xCC, 0xCE, 0},
    {0xEA, 0xEC, 0},
    {0xEE, 0xEE, 0},
    {0xF0, 0xF9, 0},
    {0xA0, 0xB1, kDirtyDrawState | kDirtyTexture},
    {0xB8, 0xC0, kDirtyDrawState | kDirtyTexture},
    {0xC2, 0xC8, kDirtyDrawState | kDirtyTexture},
    {0xCB, 0xCB, kDirtyDrawState | kDirtyTexture},
    {0xD0, 0xD0, kDirtyDrawState | kDirtyTexture},
    {0x9C, 0x9F, kDirtyDrawState | kDirtyFramebuffer},
    {0xD2, 0xD2, kDirtyDrawState | kDirtyFramebuffer},
};

constexpr float kIdentity4x3[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr float kIdentity4x4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

void buildDirtyTable() {
    GeState& s = geState();
    // The default goes in first, since the ranges then overwrite it, some of them with 0.
    std::fill(std::begin(s.dirtyTable), std::end(s.dirtyTable), static_cast<u8>(kDirtyDrawState));
    for (const DirtyRange& r : kDirtyRanges)
        for (u32 c = r.first; c <= r.last; ++c) s.dirtyTable[c] = r.bits;
}

void resetGeState() {
    GeState& s = geState();
    // A register keeps the whole word, so its command number stays in the top byte: 0xD2 resets to
    // 0xD2000000.
    for (u32 c = 0; c < 256; ++c) s.registers[c] = c << 24;
    s.registers[kCmdClutFormat] = 0xC500FF00;
    std::memcpy(s.worldMatrix, kIdentity4x3, sizeof kIdentity4x3);
    std::memcpy(s.viewMatrix, kIdentity4x3, sizeof kIdentity4x3);
    std::memcpy(s.texgenMatrix, kIdentity4x3, sizeof kIdentity4x3);
    for (int b = 0; b < 8; ++b)
        std::memcpy(s.boneMatrices + 12 * b, kIdentity4x3, sizeof kIdentity4x3);
    std::memcpy(s.projectionMatrix, kIdentity4x4, sizeof kIdentity4x4);
    std::fill(std::begin(s.morphWeights), std::end(s.morphWeights), 0.0f);
    // With all weights at 0, morphed vertices would collapse to zero.
    s.morphWeights[0] = 1.0f;
    s.offset = 0;
    std::memset(s.clut, 0, sizeof s.clut);
    s.clutHash = 0;
    s.clutBytes = 0;
    s.dirty = kDirtyAll;
}

} // namespace kt2rt::gpu

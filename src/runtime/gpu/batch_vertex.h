#pragma once
// The vertex of the GL vertex buffer: finished clip-space positions, texture coordinates and
// colours, produced on the CPU by the vertex code and drawn in batches.

#include "psp_recomp.h"

namespace kt2rt::gpu {

struct BatchVertex {
    float pos[4]; // clip-space x, y, z, w
    float tex[3]; // u, v and the projective divisor q
    u8 c0[4];     // primary colour R, G, B, A
    u8 c1[4];     // secondary colour R, G, B and the fog factor (255 = no fog)
};
static_assert(sizeof(BatchVertex) == 36);

} // namespace kt2rt::gpu

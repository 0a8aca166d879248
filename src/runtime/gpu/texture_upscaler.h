// The texture upscaler: an edge-directed pixel-art scaler in the manner of xBR level 2. Every
// source texel becomes an n x n block of its colour; each corner of the block is then blended
// towards a neighbour where the 4x4 neighbourhood shows an edge, along a 45-degree line or, for
// steep and shallow edges, a 26.6-degree one, antialiased by the signed distance to that line.
// Colours are compared in YCbCr plus alpha.
//
// Threads: emulation thread only (the working image is process-wide and reused).
#pragma once

#include "psp_recomp.h"

namespace kt2rt::gpu {

// Scales width x height RGBA8 texels by factor into out[(width x factor) x (height x factor)];
// a factor of 1 or less copies the source.
void upscaleTexture(const u32* source, int width, int height, int factor, u32* out);

} // namespace kt2rt::gpu

#pragma once
// The "blit" program: a textured quad over the current viewport, made from the vertex index
// alone. Render targets use it for uploads, resizes and mirrored copies, presentation for the
// game picture. Emulation thread only, with the main GL context current.

#include "psp_recomp.h"
#include "runtime/host/gl_functions.h"

namespace kt2rt::gpu {

// Links "blit" and looks up its uniforms once; false when it does not link.
bool initBlitProgram();

// Draws the texture rectangle (uStart, vStart, uSize, vSize) over the viewport; flip turns the
// picture upside down, alphaOne writes alpha 1. Leaves the program and texture bound.
void drawTexturedQuad(GLuint texture, float uStart, float vStart, float uSize, float vSize,
                      bool flip, bool alphaOne, GLenum filter);

// Deletes the program and its vertex array (the context must still be current).
void releaseBlitProgram();

// A four-vertex triangle strip from an empty vertex array.
void drawFullscreenQuad();

// The vertex shader of every quad program: uv from uSrc, flipped by uFlip.
extern const char kQuadVertexShader[];

} // namespace kt2rt::gpu

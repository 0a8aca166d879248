#pragma once
// The renderer's GeDrawBackend: the interpreter's drawing commands drawn with OpenGL into the
// render targets. rendererInit installs it once the window's context exists. Emulation thread
// only, with that context current.

#include "runtime/gpu/ge_draw.h"

namespace kt2rt::gpu {

GeDrawBackend& glDrawBackend();

// Installs the OpenGL draw backend, the texture cache's uploader and render targets and the
// render targets' texture hooks; uninstallGlDrawing puts the counting backend back.
void installGlDrawing();
void uninstallGlDrawing();

} // namespace kt2rt::gpu

#pragma once
// The renderer's life: set up once the window's OpenGL context exists, released before the
// context goes. Emulation thread only.

namespace kt2rt::gpu {

// The GE state, the draw path, the presentation programs and the debug switches; logs "OpenGL GE
// renderer ready". A "blit" program that does not link is fatal.
void rendererInit();

// Writes the queued frame dumps and releases every cached texture and the renderer's programs.
void rendererShutdown();

} // namespace kt2rt::gpu

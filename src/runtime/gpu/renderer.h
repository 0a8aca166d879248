#pragma once
// The renderer's life: set up once the window's OpenGL context exists, released before the
// context goes. Emulation thread only.

namespace kt2rt::gpu {

// Prepares the GE state and reads the renderer's debug switches; logs "OpenGL GE renderer ready".
void rendererInit();

// Releases every cached texture.
void rendererShutdown();

// Reads the graphics debug switches; called once by rendererInit.
void initDumps();

} // namespace kt2rt::gpu

// The game's window, its two OpenGL contexts and the way finished frames reach the screen.
//
// The emulation thread owns the main context and renders every frame into frameTarget(). Unless
// KT2_SYNC_PRESENT is set or no shared context can be made, a present thread owns a second
// context that shares objects with the main one: endFrame hands the frame over through the
// three-slot PresentMailbox and the present thread blits the newest one to the window and swaps,
// so the emulation thread never waits for a swap. Without it endFrame swaps the window itself.
//
// Threads: every function here runs on the emulation thread, which is the process's main thread
// (SDL answers window queries there only); presentThreadMain is the present thread's body, which
// makes only the GL calls of its own context (current, swap interval, swap). swapCount may be
// read from any thread. An exit() from any thread while the present thread runs stops that
// thread first (init registers the handler).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace kt2rt::host {

// SDL, the window (WindowWidth x WindowHeight of the settings, kept within the display, at least
// 480 x 272), the OpenGL 3.3 core context with depth 24 and stencil 8, the entry points, the key
// bindings, Dear ImGui and the present thread. False, with the reason logged, on failure.
bool init(const std::string& title);

// Applies WindowMode and VSync of the settings.
void applyDisplayMode();

// The framebuffer the next frame is drawn into: 0 (the window) when presenting synchronously,
// else the render slot's framebuffer at the window's pixel size.
std::uint32_t frameTarget();

// Hands the finished frame on: a swap, or the mailbox.
void endFrame();

// Drawable size of the window in pixels (0 x 0 without a window); main thread only.
void windowPixelSize(int* width, int* height);

// Null before init and after shutdown.
SDL_Window* window();

// True while a present thread shows the frames.
bool presentsOnThread();

// Swaps of the window so far, in either mode.
std::uint32_t swapCount();

// The game's own frame rate, for the FPS window.
void setGameFps(float fps);
float gameFps();

// Sets the window icon from a PNG file, centred on a transparent square. Silent on any failure.
void setWindowIcon(const std::vector<std::uint8_t>& png);

// Stops the present thread and releases the contexts, ImGui, audio, gamepads, the window and SDL.
void shutdown();

// The present loop.
void presentThreadMain();

} // namespace kt2rt::host

// Ends the game with a fatal error that names the cause when its window goes away under it: the
// connection to the display is lost (the X server ended, or killed the game's connection), or
// the window is destroyed from outside. Without this, X11's own handlers would end the process
// through exit(), whose static destructors meet the running present thread (std::terminate), and
// the cause would reach standard error only.
//
// Threads: watchWindow and unwatchWindow run on the emulation thread while no present thread
// runs; checkWindow on the emulation thread; X11 reports on whichever thread meets the loss.
#pragma once

struct SDL_Window;

namespace kt2rt::host {

// The FATAL line begins with one of these.
inline constexpr char kDisplayLostText[] = "The connection to the display was lost";
inline constexpr char kWindowDestroyedText[] = "The game window was destroyed";

// Starts watching the window (once SDL's video has started); a video driver that reports no such
// loss is left alone.
void watchWindow(SDL_Window* window);
// Stops watching, before the window is destroyed by the game itself.
void unwatchWindow();
// Ends the game when the window no longer exists, where the system only tells when asked (Windows).
void checkWindow();

} // namespace kt2rt::host

#pragma once
// Frames as the game presents them, in the host's real window: the window's events, then the
// host's overlays; and keys sent through SDL's event queue, as the keyboard sends them.

#include <SDL3/SDL.h>

#include "runtime/host/input.h"
#include "runtime/host/overlays.h"
#include "runtime/host/window.h"

namespace kt2test {

inline void presentedFrames(int count) {
    for (int i = 0; i < count; ++i) {
        kt2rt::host::pumpEvents();
        kt2rt::host::drawOverlays();
    }
}

// The key goes down or up (with the modifier keys held), and two frames follow.
inline void sendKey(SDL_Scancode scancode, bool down, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = SDL_GetWindowID(kt2rt::host::window());
    e.key.scancode = scancode;
    e.key.key = SDL_GetKeyFromScancode(scancode, SDL_KMOD_NONE, false);
    e.key.mod = mod;
    e.key.down = down;
    SDL_PushEvent(&e);
    presentedFrames(2);
}

// Text typed into the focused field, as the keyboard's text input sends it; two frames follow.
inline void sendText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.windowID = SDL_GetWindowID(kt2rt::host::window());
    e.text.text = utf8; // read while the event is handled, within this call
    SDL_PushEvent(&e);
    presentedFrames(2);
}

} // namespace kt2test

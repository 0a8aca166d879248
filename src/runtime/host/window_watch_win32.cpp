#include "runtime/host/window_watch.h"

#include <SDL3/SDL.h>
#include <windows.h>

#include <atomic>

#include "runtime/core/log.h"

namespace kt2rt::host {
namespace {

// Windows sends a window destroyed by another thread or process no message that SDL passes on;
// the handle simply stops being a window.
std::atomic<HWND> watched{nullptr};

} // namespace

void watchWindow(SDL_Window* window) {
    watched.store(static_cast<HWND>(SDL_GetPointerProperty(
        SDL_GetWindowProperties(window), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr)));
}

void unwatchWindow() { watched.store(nullptr); }

void checkWindow() {
    const HWND window = watched.load();
    if (window != nullptr && !IsWindow(window)) fatal("%s", kWindowDestroyedText);
}

} // namespace kt2rt::host

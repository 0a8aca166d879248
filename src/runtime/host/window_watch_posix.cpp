// X11 reports a lost connection to its IO error handler, which must not return (Xlib's own calls
// exit()), and a request on a destroyed window as a protocol error (BadWindow, BadDrawable) to
// its error handler, whose default also calls exit(). Both are replaced for the life of the
// window with handlers that end the game through the fatal path, naming the cause. SDL loads
// libX11 itself; its handlers are reached in the copy SDL loaded, so nothing here links X11.
// The fatal path shows no message box from inside these handlers: Xlib forbids calls on the
// display there, and after a lost connection there is no display to show one on.
#include "runtime/host/window_watch.h"

#include <SDL3/SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "runtime/core/log.h"

namespace kt2rt::host {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IoErrorHandler = int (*)(Display*);

struct XWatch {
    void* library = nullptr;
    ErrorHandler (*setErrorHandler)(ErrorHandler) = nullptr;
    IoErrorHandler (*setIoErrorHandler)(IoErrorHandler) = nullptr;
    int (*getErrorText)(Display*, int, char*, int) = nullptr;
    ErrorHandler previousError = nullptr;
    IoErrorHandler previousIoError = nullptr;
    std::atomic<unsigned long> window{0}; // the game window's X id
};

XWatch& xWatch() {
    static XWatch watch;
    return watch;
}

int onIoError(Display* display) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    fatalWithoutDialog("%s (X server %s)", kDisplayLostText, name != nullptr ? name : "unknown");
}

int onError(Display* display, XErrorEvent* error) {
    XWatch& w = xWatch();
    char name[160] = "";
    if (w.getErrorText != nullptr) w.getErrorText(display, error->error_code, name, sizeof name);
    const bool onWindow = error->resourceid == w.window.load() &&
                          (error->error_code == BadWindow || error->error_code == BadDrawable);
    fatalWithoutDialog("%s (X error %s, request %u.%u, resource 0x%lx)",
                       onWindow ? kWindowDestroyedText : "The display reported an error", name,
                       static_cast<unsigned>(error->request_code),
                       static_cast<unsigned>(error->minor_code), error->resourceid);
}

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

void watchWindow(SDL_Window* window) {
    XWatch& w = xWatch();
    const char* driver = SDL_GetCurrentVideoDriver();
    if (w.library != nullptr || window == nullptr || driver == nullptr ||
        std::strcmp(driver, "x11") != 0)
        return;
    // Only the copy SDL loaded counts; none loaded means the window is not on X11.
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return;
    if (!lookUp(library, "XSetErrorHandler", w.setErrorHandler) ||
        !lookUp(library, "XSetIOErrorHandler", w.setIoErrorHandler) ||
        !lookUp(library, "XGetErrorText", w.getErrorText)) {
        dlclose(library);
        return;
    }
    w.library = library;
    w.window.store(static_cast<unsigned long>(SDL_GetNumberProperty(
        SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0)));
    w.previousError = w.setErrorHandler(onError);
    w.previousIoError = w.setIoErrorHandler(onIoError);
}

void unwatchWindow() {
    XWatch& w = xWatch();
    if (w.library == nullptr) return;
    w.setErrorHandler(w.previousError);
    w.setIoErrorHandler(w.previousIoError);
    w.window.store(0);
    dlclose(w.library);
    w.library = nullptr;
}

void checkWindow() {}

} // namespace kt2rt::host

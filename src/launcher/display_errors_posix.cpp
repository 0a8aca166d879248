// Xlib's error handler, found in the libX11 that SDL has loaded (the launcher does not link it).
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>

#include "launcher/display_errors.h"

namespace kt2l {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

ErrorHandler previousHandler = nullptr;

// The two requests of an answer to a clipboard request that name the requestor's window.
int onError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow &&
        (error->request_code == X_ChangeProperty || error->request_code == X_SendEvent))
        return 0;
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

} // namespace

void ignoreErrorsOfVanishedRequestors() {
    static bool installed = false;
    if (installed) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) return; // not on X11
    auto set = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"));
    if (set != nullptr) {
        previousHandler = set(onError);
        installed = true;
    }
    dlclose(x11); // SDL holds its own reference
}

} // namespace kt2l

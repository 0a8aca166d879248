#include "runtime/core/fatal_dialog.h"

#include "runtime/core/log_platform.h"

#include <SDL3/SDL_messagebox.h>

#include <cstdlib>

namespace kt2rt {
namespace {

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Never from a signal handler: the crash report ends through fatalFromSignalHandler, which shows
// no box.
bool dialogAllowed() { return onMainThread() && desktopAvailable() && !environmentSet("CI"); }

} // namespace

void showFatalDialog(const char* text) {
    if (!dialogAllowed()) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Kestrada Recomp - Fatal error", text, nullptr);
}

} // namespace kt2rt

// KT3Launcher.exe: a window program whose entry hands the command line, as UTF-8 arguments, to
// SDL's application runner.
#include <windows.h>
#include <objbase.h>

#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>

#include "launcher/launcher_main.h"

namespace {

int SDLCALL runLauncher(int argc, char** argv) { return kt2l::launcherMain(argc, argv); }

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The main thread is a single-threaded apartment for the life of the process (the shell's
    // file dialogs need one).
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    return SDL_RunApp(0, nullptr, runLauncher, nullptr);
}

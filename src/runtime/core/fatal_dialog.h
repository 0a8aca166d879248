// The message box of a fatal error.
#pragma once

namespace kt2rt {

// Shows the text in a modal error box when nothing speaks against it: no desktop (on Linux neither
// DISPLAY nor WAYLAND_DISPLAY), CI set (nobody would close it), or a thread other than the main one
// (no GUI calls there). Never called from a signal handler: the fault may have hit inside the
// allocator or the GUI.
void showFatalDialog(const char* text);

} // namespace kt2rt

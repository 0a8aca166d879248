// What the runtime draws over the game picture, with Dear ImGui, in one ImGui frame per presented
// frame: the FPS window, the F1 settings window and the overlays other subsystems register (the
// system dialogs). While an overlay wants input the game sees no buttons and a centred stick.
//
// Threads: emulation thread only.
#pragma once

#include <functional>
#include <string>

namespace kt2rt::host {

struct Overlay {
    std::function<void()> draw;       // may be empty
    std::function<bool()> wantsInput; // may be empty
};

// Appends an overlay; overlays are never removed and are drawn in registration order.
void addOverlay(std::function<void()> draw, std::function<bool()> wantsInput);

// True when some overlay's wants-input test says so (asked in order, stopping at the first).
bool overlayWantsInput();

// Why the F1 window's last save of the settings failed, as the window shows it; empty after a save
// that worked.
const std::string& settingsSaveError();

// Draws one ImGui frame into the framebuffer that is bound (the caller's frame target).
void drawOverlays();

} // namespace kt2rt::host

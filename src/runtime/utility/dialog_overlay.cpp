#include "runtime/utility/dialog_overlay.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "runtime/core/log.h"
#include "runtime/host/overlays.h"
#include "runtime/host/window.h"
#include "runtime/utility/dialog_frame.h"
#include "runtime/utility/dialog_icons.h"
#include "runtime/utility/dialog_windows.h"

namespace kt2rt::utility {
namespace {

struct OverlayState {
    bool registered = false;
    s32 lastKind = kDialogKindNone;
    bool inputLatch = false; // the game's input stays blocked after an answer
    bool heldBack = false;   // the settings window had the dialog's input in the last frame
};

OverlayState& overlay() {
    static OverlayState state;
    return state;
}

constexpr float kDialogFontPixels = 32.0f;

// Latin with its extensions, punctuation, currency, letter-like symbols and arrows.
const ImWchar kDialogGlyphRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF,
                                      0x2100, 0x214F, 0x2190, 0x21FF, 0};

ImFont* loadDialogFont() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // The first font of the atlas is everyone's default; keep ImGui's own in that place so the
    // host's windows do not take the dialogs' large font.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    for (const std::string& file : dialogFontFiles()) {
        ImFontConfig config;
        config.OversampleH = 2;
        if (ImFont* font = atlas->AddFontFromFileTTF(file.c_str(), kDialogFontPixels, &config,
                                                     kDialogGlyphRanges))
            return font;
    }
    // This ImGui's OpenGL3 backend uploads the grown atlas by itself at the next frame.
    return nullptr;
}

void setTextInput(bool on) {
    SDL_Window* window = host::window();
    if (window == nullptr) return;
    if (on) {
        SDL_StartTextInput(window);
    } else {
        SDL_StopTextInput(window);
    }
}

void openKeyboard(const DialogOverlayState& state) {
    OskEditState& osk = oskEditState();
    const size_t size = std::max<size_t>(64, 4 * static_cast<size_t>(state.oskMaxChars) + 8);
    osk.buffer.assign(size, 0);
    std::memcpy(osk.buffer.data(), state.oskText.data(), std::min(state.oskText.size(), size - 1));
    osk.focusPending = true;
    osk.cursorToEnd = true;
    ++osk.opening;
    setTextInput(true);
}

void followKindChange(DialogOverlayState& state) {
    OverlayState& o = overlay();
    if (state.kind == o.lastKind) return;
    if (state.kind == kDialogKindKeyboard) {
        openKeyboard(state);
    } else if (o.lastKind == kDialogKindKeyboard) {
        setTextInput(false);
    }
    if (state.kind == kDialogKindNone) {
        releaseIconTextures();
        o.inputLatch = true;
    }
    if (state.kind == kDialogKindSaveList) state.lastScrolledRow = -1;
    o.lastKind = state.kind;
}

// The settings window took the keyboard from the text field; once it closes the field has it
// again, its caret and selection where they were (a field focused anew selects all, and a key
// would replace it).
void followHeldBack(const DialogOverlayState& state) {
    OverlayState& o = overlay();
    const bool heldBack = dialogInputHeldBack();
    if (o.heldBack && !heldBack && state.kind == kDialogKindKeyboard) {
        oskEditState().focusPending = true;
        oskEditState().caretRestore = true;
    }
    o.heldBack = heldBack;
}

} // namespace

DialogOverlayState& dialogState() {
    static DialogOverlayState state;
    return state;
}

u64 nextIconKey() { return dialogState().iconKeyCounter++; }

void registerDialogOverlay() {
    OverlayState& o = overlay();
    if (o.registered) return;
    // Without a window or ImGui the dialog logic runs all the same; a later start tries again.
    if (host::window() == nullptr || ImGui::GetCurrentContext() == nullptr) return;
    o.registered = true;
    setDialogFont(loadDialogFont());
    if (ImGui::GetIO().BackendPlatformUserData != nullptr) {
        ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_AutoAll);
    }
    host::addOverlay(drawDialogOverlay, dialogWantsInput);
    logMessage(kLogInfo, "UTIL", "system dialog overlay registered (font: %s)",
               dialogFont() != nullptr ? "TTF" : "default");
}

float dialogScale(float displayHeight, bool haveDialogFont) {
    if (haveDialogFont)
        return std::clamp(displayHeight * 26.0f / 1080.0f, 16.0f, 56.0f) / kDialogFontPixels;
    return std::clamp(displayHeight / 540.0f, 1.0f, 3.0f);
}

void drawDialogOverlay() {
    DialogOverlayState& state = dialogState();
    followKindChange(state);
    followHeldBack(state);
    if (state.kind == kDialogKindNone) return;
    const float s = dialogScale(ImGui::GetIO().DisplaySize.y, dialogFont() != nullptr);
    const s32 unread = state.result;
    switch (state.kind) {
    case kDialogKindSaveList:
        drawSaveListDialog(s);
        break;
    case kDialogKindQuestion:
        drawQuestionDialog(s, true);
        break;
    case kDialogKindMessage:
        drawQuestionDialog(s, false);
        break;
    case kDialogKindKeyboard:
        drawOskDialog(s);
        break;
    default:
        break;
    }
    // An answer the dialog logic has not read yet is never replaced by a later one.
    if (unread != kDialogResultNone) state.result = unread;
    if (state.result != kDialogResultNone) overlay().inputLatch = true;
}

bool dialogWantsInput() {
    if (dialogState().kind != kDialogKindNone) return true;
    OverlayState& o = overlay();
    if (!o.inputLatch) return false;
    if (ImGui::GetCurrentContext() != nullptr && dialogKeyHeld()) return true;
    o.inputLatch = false;
    return false;
}

} // namespace kt2rt::utility

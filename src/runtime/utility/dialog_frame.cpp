/*
 * Builds the common parts of a dialog window from ImGui calls and answers the dialogs' key tests.
 * beginDialogWindow leaves the dialog font pushed and endDialogWindow pops it, so whatever is
 * drawn between the two has the dialog's scale. The header takes its texts from dialogState(), and
 * the icon box asks iconTextureFor for its texture. The press tests end in anyPressed, which is
 * silent while the settings overlay is open; dialogKeyHeld reads the keys directly. The font
 * pointer is the only state kept here.
 */
#include "runtime/utility/dialog_frame.h"

#include <algorithm>
#include <span>

#include "imgui_internal.h"
#include "runtime/host/input.h"
#include "runtime/host/settings.h"
#include "runtime/utility/dialog_icons.h"

namespace kt2rt::utility {
namespace {

// Hands out a reference to the pointer itself, so setDialogFont can assign through it. While it is
// null, PushFont keeps the current font and changes only the size.
ImFont*& fontSlot() {
    static ImFont* font = nullptr;
    return font;
}

// NoTitleBar, NoResize, NoMove, NoScrollbar, NoCollapse, NoSavedSettings, NoFocusOnAppearing,
// NoNavInputs, NoNavFocus: the dialogs drive themselves, ImGui's navigation never moves in them.
constexpr ImGuiWindowFlags kDialogWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
    ImGuiWindowFlags_NoNavFocus;
// Pins the flag set to its number, so an edit or an ImGui update that renumbers a flag stops the
// build. AlwaysAutoResize adds 64: 201007 + 64 = 201071.
static_assert(kDialogWindowFlags == 201007);
static_assert((kDialogWindowFlags | ImGuiWindowFlags_AlwaysAutoResize) == 201071);

// Key sets; the gamepad keys follow the SDL3 backend (FaceDown = south, FaceRight = east).
constexpr ImGuiKey kUpKeys[] = {ImGuiKey_UpArrow, ImGuiKey_GamepadDpadUp, ImGuiKey_GamepadLStickUp,
                                ImGuiKey_W};
constexpr ImGuiKey kDownKeys[] = {ImGuiKey_DownArrow, ImGuiKey_GamepadDpadDown,
                                  ImGuiKey_GamepadLStickDown, ImGuiKey_S};
constexpr ImGuiKey kLeftKeys[] = {ImGuiKey_LeftArrow, ImGuiKey_GamepadDpadLeft,
                                  ImGuiKey_GamepadLStickLeft, ImGuiKey_A};
constexpr ImGuiKey kRightKeys[] = {ImGuiKey_RightArrow, ImGuiKey_GamepadDpadRight,
                                   ImGuiKey_GamepadLStickRight, ImGuiKey_D};
constexpr ImGuiKey kPageUpKeys[] = {ImGuiKey_PageUp, ImGuiKey_GamepadL1};
constexpr ImGuiKey kPageDownKeys[] = {ImGuiKey_PageDown, ImGuiKey_GamepadR1};
// No gamepad button here or in kBackKeys: which face button confirms depends on SwapConfirm, so
// confirmPressed and backPressed add it at run time.
constexpr ImGuiKey kConfirmKeys[] = {ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space};
constexpr ImGuiKey kBackKeys[] = {ImGuiKey_Escape, ImGuiKey_Backspace};
// clang-format off
constexpr ImGuiKey kCaptureKeys[] = {
    ImGuiKey_Enter,           ImGuiKey_KeypadEnter,      ImGuiKey_Space,           ImGuiKey_Escape,
    ImGuiKey_Backspace,       ImGuiKey_GamepadFaceDown,  ImGuiKey_GamepadFaceRight, ImGuiKey_GamepadFaceLeft,
    ImGuiKey_GamepadFaceUp,   ImGuiKey_GamepadStart,     ImGuiKey_GamepadDpadUp,   ImGuiKey_GamepadDpadDown,
    ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadDpadRight, ImGuiKey_UpArrow,         ImGuiKey_DownArrow,
    ImGuiKey_LeftArrow,       ImGuiKey_RightArrow,
};
// clang-format on

bool anyPressed(std::span<const ImGuiKey> keys, bool repeat) {
    // The single gate for all press tests; a new test that calls ImGui::IsKeyPressed itself would
    // react to keys meant for the settings window.
    if (dialogInputHeldBack()) return false;
    return std::any_of(keys.begin(), keys.end(),
                       [&](ImGuiKey k) { return ImGui::IsKeyPressed(k, repeat); });
}

// The font size that scale 1 stands for: the dialog font's own, else the current one.
float baseFontSize() {
    // With the dialog font loaded at 32 px, a scale of 0.8125 (1080 lines) gives 26 px text.
    ImFont* font = fontSlot();
    return font != nullptr ? font->LegacySize : ImGui::GetStyle().FontSizeBase;
}

const char* placeholderLabel(const SaveListEntry& entry) {
    if (!entry.exists) return "New";
    return entry.corrupted ? "?" : "No icon";
}

} // namespace

ImFont* dialogFont() { return fontSlot(); }

bool dialogInputHeldBack() { return host::settingsOverlayOpen(); }

ImGuiWindowFlags dialogChildFlags() {
    constexpr ImGuiWindowFlags kChildFlags =
        ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    // ImGui does not hand NoMouseInputs down from a window to its children, so a child region
    // needs the flag itself or it would still take clicks.
    return dialogInputHeldBack() ? kChildFlags | ImGuiWindowFlags_NoMouseInputs : kChildFlags;
}

void setDialogFont(ImFont* font) { fontSlot() = font; }

bool beginDialogWindow(const char* name, float widthFraction, float heightFraction, float s) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot of 0.5, 0.5 puts the window's middle at this point, so a window that sizes itself
    // stays centred as its height changes.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The cap matters on very wide displays: at 5120 x 1440 with the dialog font, s is about 1.083
    // and the cap about 3033, so a widthFraction of 0.7 (3584) is cut to 3033.
    const float width = std::min(2800.0f * s, display.x * widthFraction);
    const bool heldBack = dialogInputHeldBack();
    ImGuiWindowFlags flags = kDialogWindowFlags | (heldBack ? ImGuiWindowFlags_NoMouseInputs : 0);
    if (heightFraction > 0.0f) {
        ImGui::SetNextWindowSize(ImVec2(width, display.y * heightFraction), ImGuiCond_Always);
    } else {
        // Equal minimum and maximum widths fix the width and leave only the height to the
        // automatic sizing.
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, display.y * 0.9f));
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    ImGui::SetNextWindowBgAlpha(0.94f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * s, 14.0f * s));
    const bool open = ImGui::Begin(name, nullptr, flags);
    // Begin has already taken the rounding and padding, so they are popped here and do not reach
    // windows begun inside the dialog. The count must match the pushes above.
    ImGui::PopStyleVar(2);
    // Behind the settings window, also when the dialog's window was made after it (a dialog that
    // moves on to its next kind while the settings are open).
    if (heldBack) ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    // A new window that sizes itself stays hidden on its first frame while ImGui measures it; the
    // backdrop waits for it, or that frame would show the game dimmed with no dialog on it.
    if (!ImGui::GetCurrentWindowRead()->Hidden) {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 110),
                                                      0.0f);
    }
    // This ImGui scales a window's text through the pushed size (the per-window font scale is gone).
    ImGui::PushFont(fontSlot(), baseFontSize() * s);
    return open;
}

// The font was pushed after Begin, inside the window, so it has to be popped before End.
void endDialogWindow() {
    ImGui::PopFont();
    ImGui::End();
}

void drawDialogHeader(float s) {
    const DialogOverlayState& state = dialogState();
    ImGui::PushStyleColor(ImGuiCol_Text, kDialogBlue);
    // PushFont takes an absolute size, so this starts again from the base size instead of
    // multiplying the size already pushed: 32 * 1.25 * 0.8125 = 32.5 px.
    ImGui::PushFont(nullptr, baseFontSize() * 1.25f * s);
    ImGui::TextUnformatted(state.title.c_str());
    ImGui::PopFont();
    ImGui::PopStyleColor();
    if (!state.subtitle.empty()) {
        ImGui::SameLine();
        const float x = ImGui::GetCursorPosX();
        const float right = x + ImGui::GetContentRegionAvail().x; // the content region's right edge
        const float textWidth = ImGui::CalcTextSize(state.subtitle.c_str()).x;
        // Right-aligns the subtitle, but never closer than 20 to the title's end. With x = 300 and
        // right = 1000, a width of 250 starts at 750; a width of 900 would start at 100 and is
        // moved to 320.
        ImGui::SetCursorPosX(std::max(right - textWidth, x + 20.0f));
        ImGui::TextColored(kDialogGrey, "%s", state.subtitle.c_str());
    }
    ImGui::Separator();
    ImGui::Spacing();
}

void drawEntryIcon(const SaveListEntry& entry, float w, float h) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (const IconTexture* icon = iconTextureFor(entry)) {
        // The smaller ratio keeps the whole icon inside the box with its proportions. A 144 x 80
        // icon in a 288 x 200 box gets k = min(2.5, 2) = 2, so it is drawn at 288 x 160 with 20
        // left free above and below.
        const float k =
            std::min(h / static_cast<float>(icon->height), w / static_cast<float>(icon->width));
        const ImVec2 size(static_cast<float>(icon->width) * k,
                          static_cast<float>(icon->height) * k);
        const ImVec2 min(p.x + (w - size.x) * 0.5f, p.y + (h - size.y) * 0.5f);
        draw->AddImage(static_cast<ImTextureID>(icon->texture), min,
                       ImVec2(min.x + size.x, min.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                       IM_COL32_WHITE);
    } else {
        draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), IM_COL32(40, 46, 58, 255), 4.0f);
        const char* label = placeholderLabel(entry);
        const ImVec2 text = ImGui::CalcTextSize(label);
        draw->AddText(ImVec2(p.x + (w - text.x) * 0.5f, p.y + (h - text.y) * 0.5f),
                      IM_COL32(170, 176, 190, 255), label);
    }
    // Draw list calls do not move the layout cursor; this item reserves the box, the same size for
    // an icon and for a placeholder.
    ImGui::Dummy(ImVec2(w, h));
}

void drawEntryCard(const SaveListEntry& entry, float w) {
    drawEntryIcon(entry, w, w * 80.0f / 144.0f);
    ImGui::Spacing();
    if (!entry.gameTitle.empty()) ImGui::TextColored(kDialogGrey, "%s", entry.gameTitle.c_str());
    const char* title = entry.saveTitle.c_str();
    // An existing save without a title and a row for a new save need different texts, so exists
    // decides only once the title is known to be empty.
    if (entry.saveTitle.empty()) title = entry.exists ? "(untitled)" : "New Saved Data";
    ImGui::TextWrapped("%s", title);
    if (!entry.detail.empty()) {
        ImGui::Spacing();
        // TextUnformatted does not wrap by itself; position 0 wraps at the right edge of the
        // content region.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(entry.detail.c_str());
        ImGui::PopTextWrapPos();
    }
    if (entry.exists) {
        ImGui::Spacing();
        ImGui::TextColored(kDialogGrey, "%s", entry.dateText.c_str());
        ImGui::TextColored(kDialogGrey, "%s", entry.sizeText.c_str());
    }
}

// Movement and paging repeat while a key is held; confirm and back do not, so one long press
// cannot answer twice.
bool navUpPressed() { return anyPressed(kUpKeys, true); }
bool navDownPressed() { return anyPressed(kDownKeys, true); }
bool navLeftPressed() { return anyPressed(kLeftKeys, true); }
bool navRightPressed() { return anyPressed(kRightKeys, true); }
bool pageUpPressed() { return anyPressed(kPageUpKeys, true); }
bool pageDownPressed() { return anyPressed(kPageDownKeys, true); }

ImGuiKey confirmButton() {
    return host::settings().SwapConfirm ? ImGuiKey_GamepadFaceRight : ImGuiKey_GamepadFaceDown;
}

ImGuiKey backButton() {
    return host::settings().SwapConfirm ? ImGuiKey_GamepadFaceDown : ImGuiKey_GamepadFaceRight;
}

// The span points at the parameter, which outlives the call.
bool dialogKeyPressed(ImGuiKey key) { return anyPressed({&key, 1}, false); }

bool confirmPressed() {
    return anyPressed(kConfirmKeys, false) || dialogKeyPressed(confirmButton());
}

bool backPressed() { return anyPressed(kBackKeys, false) || dialogKeyPressed(backButton()); }

// Not gated by dialogInputHeldBack, as dialogWantsInput also asks after a dialog has closed. Both
// the south and east buttons are in the list, so it holds under either SwapConfirm setting.
bool dialogKeyHeld() {
    return std::any_of(std::begin(kCaptureKeys), std::end(kCaptureKeys),
                       [](ImGuiKey k) { return ImGui::IsKeyDown(k); });
}

} // namespace kt2rt::utility

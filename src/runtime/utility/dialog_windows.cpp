/*
 * Draws one frame of a PSP-style system dialog with ImGui and turns mouse, keyboard and gamepad
 * input into one answer in the shared DialogOverlayState. The save list, question and message
 * windows first apply navigation keys to the selection, then draw from it, and read the confirm
 * and back keys last, so a click made while drawing wins over a key. The keyboard window works on
 * OskEditState as well: its text field edits the buffer in place, while oskTextCallback filters
 * characters, trims the text and tracks the caret. The text is copied to the dialog state only
 * when the player confirms.
 */
#include "runtime/utility/dialog_windows.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/utility/dialog_frame.h"
#include "runtime/utility/dialog_overlay.h"

namespace kt2rt::utility {
namespace {

constexpr ImGuiInputTextFlags kOskFieldFlags =
    ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways |
    ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
// These values are pinned so that an ImGui update which renumbers its flags stops the build
// instead of passing unnoticed.
static_assert(kOskFieldFlags == 0xb00040);
static_assert((kOskFieldFlags | ImGuiInputTextFlags_CtrlEnterForNewLine) == 0xb00140);

// Character classes of the keyboard's input-type filter and the type bits that admit each. The
// low nibble and the third nibble are the PSP's Latin and Japanese digit, symbol, lower-case and
// upper-case bits; a character in no row is a symbol.
struct CharClass {
    unsigned first;
    unsigned last;
    u32 bits;
};
// The space carries 0xE0E, which is the symbol, lower-case and upper-case bits without the digit
// bits. A field limited to digits (0x101) therefore refuses spaces, while a letters field takes
// them.
constexpr CharClass kCharClasses[] = {
    {'0', '9', 0x101},
    {'a', 'z', 0x404},
    {'A', 'Z', 0x808},
    {' ', ' ', 0xE0E},
};
constexpr u32 kSymbolBits = 0x202;
constexpr u32 kFilterTypeBits = 0x0F0F;

// Control characters other than the newline are refused first, whatever the type. A type of 0, or
// one with a bit outside 0x0F0F, then lifts the filter. With type 0x005, '7' passes (0x101 & 5 =
// 1) and 'a' passes (0x404 & 5 = 4), but 'A' (0x808) and '-' (0x202) give 0 and are dropped.
bool acceptsChar(unsigned c, u32 inputType) {
    if (c < 32 && c != '\n') return false;
    if (inputType == 0 || (inputType & ~kFilterTypeBits) != 0) return true;
    for (const CharClass& cls : kCharClasses) {
        if (c >= cls.first && c <= cls.last) return (inputType & cls.bits) != 0;
    }
    return (inputType & kSymbolBits) != 0;
}

// The content height under the header that leaves room for the separator and the key hint.
float contentHeight() {
    // Must be called after the header is drawn, because it measures what is left of the window
    // from the cursor down.
    const float h = ImGui::GetContentRegionAvail().y - 1.6f * ImGui::GetTextLineHeightWithSpacing();
    return std::max(h, 1.0f); // ImGui reads a height below 1 as "all but"
}

void keyHint(const char* text) {
    ImGui::Separator();
    ImGui::TextColored(kDialogGrey, "%s", text);
}

// A button drawn in the highlight colour when it is the focused answer.
bool answerButton(const char* label, ImVec2 size, bool highlighted) {
    // The push and the pop test the same unchanged flag, which keeps ImGui's colour stack
    // balanced.
    if (highlighted) ImGui::PushStyleColor(ImGuiCol_Button, kDialogHighlight);
    const bool pressed = ImGui::Button(label, size);
    if (highlighted) ImGui::PopStyleColor();
    return pressed;
}

// Draws one row in layers: a selectable over the whole width takes the clicks, then the cursor is
// moved back to put the icon and text on top of it. The cursor finally goes to p.y + rowHeight +
// 8s, which leaves a gap of 2s below the selectable's rowHeight + 6s.
void drawListRow(DialogOverlayState& state, s32 i, float s, float rowHeight, float iconWidth) {
    const SaveListEntry& entry = state.entries[static_cast<size_t>(i)];
    const float fontSize = ImGui::GetFontSize();
    // The rows share the label "##row", so the index is what gives them distinct ImGui ids.
    ImGui::PushID(i);
    const ImVec2 p = ImGui::GetCursorPos();
    if (ImGui::Selectable("##row", i == state.selection, ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0, rowHeight + 6 * s))) {
        state.selection = i;
        // A single click just moves the selection; the second click of a double click also
        // answers.
        if (ImGui::IsMouseDoubleClicked(0)) state.result = kDialogResultSelect;
    }
    // A newly focused row is scrolled to once, centred.
    if (i == state.selection && i != state.lastScrolledRow) {
        ImGui::SetScrollHereY(0.5f);
        state.lastScrolledRow = i;
    }
    ImGui::SetCursorPos(ImVec2(p.x + 4 * s, p.y + 3 * s));
    drawEntryIcon(entry, iconWidth, rowHeight);
    // Centres a text block of 2.2 font heights, about two lines, against the icon.
    ImGui::SetCursorPos(
        ImVec2(p.x + iconWidth + 14 * s, p.y + 3 * s + (rowHeight - 2.2f * fontSize) * 0.5f));
    ImGui::BeginGroup();
    if (entry.exists) {
        // A save without a title is listed under its save name, so the row is not blank.
        ImGui::TextUnformatted(entry.saveTitle.empty() ? entry.saveName.c_str()
                                                       : entry.saveTitle.c_str());
        ImGui::TextColored(kDialogGrey, "%s", entry.dateText.c_str());
    } else {
        ImGui::TextColored(kDialogBlue, "%s", "New Saved Data");
    }
    ImGui::EndGroup();
    ImGui::SetCursorPos(ImVec2(p.x, p.y + rowHeight + 8 * s));
    ImGui::PopID();
}

} // namespace

OskEditState& oskEditState() {
    static OskEditState state;
    return state;
}

void drawSaveListDialog(float s) {
    DialogOverlayState& state = dialogState();
    const s32 n = static_cast<s32>(std::min<size_t>(state.entries.size(), 0x7fffffff));
    if (n == 0) {
        state.result = kDialogResultBack;
        return;
    }
    s32& sel = state.selection;
    // The selection may be out of range for the current entries, and the wrapping below needs it
    // within 0 to n - 1.
    sel = std::clamp(sel, 0, n - 1);
    // Adding n before subtracting keeps the remainder from going negative: with n = 3, up from row
    // 0 gives (0 + 3 - 1) % 3 = 2, the last row.
    if (navUpPressed()) sel = (sel + n - 1) % n;
    if (navDownPressed()) sel = (sel + 1) % n;
    // Page moves stop at the ends instead of wrapping: from row 3, page up gives max(-2, 0) = 0.
    if (pageUpPressed()) sel = std::max(sel - 5, 0);
    if (pageDownPressed()) sel = std::min(sel + 5, n - 1);
    sel = std::clamp(sel, 0, n - 1);

    const bool open = beginDialogWindow("##savedata_list", 0.86f, 0.84f, s);
    if (open) {
        drawDialogHeader(s);
        const float h = contentHeight();
        ImGui::BeginChild("##slots", ImVec2(ImGui::GetContentRegionAvail().x * 0.56f, h),
                          ImGuiChildFlags_None, dialogChildFlags());
        const float rowHeight = std::max(52 * s, 2.4f * ImGui::GetFontSize());
        // Keeps the icon at a 144:80 shape, so a row 50 high gets an icon 90 wide.
        const float iconWidth = rowHeight * 144 / 80;
        for (s32 i = 0; i < n; ++i) drawListRow(state, i, s, rowHeight, iconWidth);
        ImGui::Dummy(ImVec2(0, 0)); // this ImGui grows a region only by items, not by the cursor
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##detail", ImVec2(0, h), ImGuiChildFlags_None, dialogChildFlags());
        // sel refers to the state's own field, so a row clicked in the loop above already shows
        // its card in this frame.
        drawEntryCard(state.entries[static_cast<size_t>(sel)], ImGui::GetContentRegionAvail().x);
        ImGui::EndChild();
        keyHint("Enter / Cross: Select      Esc / Circle: Back      Up / Down: Choose");
    }
    endDialogWindow();
    // An answer given by double click stands; the keys are read only when there is none yet.
    if (!open || state.result != kDialogResultNone) return;
    if (confirmPressed()) {
        state.result = kDialogResultSelect;
    } else if (backPressed()) {
        state.result = kDialogResultBack;
    }
}

void drawQuestionDialog(float s, bool question) {
    DialogOverlayState& state = dialogState();
    // Left means Yes because that button is drawn first. Up and down both flip the choice, as
    // there are just two answers. A plain message skips this and leaves yesSelected alone.
    if (question) {
        if (navLeftPressed()) {
            state.yesSelected = true;
        } else if (navRightPressed()) {
            state.yesSelected = false;
        } else if (navUpPressed() || navDownPressed()) {
            state.yesSelected = !state.yesSelected;
        }
    }
    const bool open =
        beginDialogWindow(question ? "##savedata_confirm" : "##savedata_msg", 0.70f, 0.62f, s);
    if (open) {
        drawDialogHeader(s);
        const float h = contentHeight();
        // A negative or too large cardIndex means there is no card to show, and the message then
        // gets the full width.
        if (state.cardIndex >= 0 && static_cast<size_t>(state.cardIndex) < state.entries.size()) {
            ImGui::BeginChild("##slot", ImVec2(ImGui::GetContentRegionAvail().x * 0.45f, h),
                              ImGuiChildFlags_None, dialogChildFlags());
            drawEntryCard(state.entries[static_cast<size_t>(state.cardIndex)],
                          ImGui::GetContentRegionAvail().x);
            ImGui::EndChild();
            ImGui::SameLine();
        }
        ImGui::BeginChild("##msg", ImVec2(0, h), ImGuiChildFlags_None, dialogChildFlags());
        // About two fifths down.
        ImGui::SetCursorPosY(
            std::max(0.0f, (h - 4 * ImGui::GetTextLineHeightWithSpacing()) * 0.4f));
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        ImGui::TextWrapped("%s", state.message.c_str());
        ImGui::Spacing();
        ImGui::Spacing();
        const float fontSize = ImGui::GetFontSize();
        const ImVec2 buttonSize(4.5f * fontSize, 1.7f * fontSize);
        if (question) {
            // A click answers with the button under the mouse, whichever one is highlighted.
            if (answerButton("Yes", buttonSize, state.yesSelected)) state.result = kDialogResultYes;
            ImGui::SameLine();
            if (answerButton("No", buttonSize, !state.yesSelected)) state.result = kDialogResultNo;
        } else if (answerButton("OK", buttonSize, true)) {
            state.result = kDialogResultOk;
        }
        ImGui::EndChild();
        keyHint(question ? "Left / Right: Choose      Enter / Cross: OK      Esc / Circle: Back"
                         : "Enter / Cross: OK");
    }
    endDialogWindow();
    if (!open || state.result != kDialogResultNone) return;
    // A message has a single outcome, so back counts as OK. For a question, back stays distinct
    // from No and is reported as its own result.
    if (!question) {
        if (confirmPressed() || backPressed()) state.result = kDialogResultOk;
    } else if (confirmPressed()) {
        state.result = state.yesSelected ? kDialogResultYes : kDialogResultNo;
    } else if (backPressed()) {
        state.result = kDialogResultBack;
    }
}

void drawOskDialog(float s) {
    DialogOverlayState& state = dialogState();
    OskEditState& osk = oskEditState();
    // The field needs a NUL-terminated buffer with some capacity; an empty vector would give it
    // neither.
    if (osk.buffer.empty()) osk.buffer.assign(64, 0);
    bool entered = false, okPressed = false, cancelPressed = false;
    const bool open = beginDialogWindow("##osk", 0.70f, 0.0f, s);
    if (open) {
        ImGui::PushStyleColor(ImGuiCol_Text, kDialogBlue);
        ImGui::TextWrapped("%s", state.title.empty() ? "Enter text" : state.title.c_str());
        ImGui::PopStyleColor();
        ImGui::Separator();
        ImGui::Spacing();
        // The request waits while input is held back and is cleared once used.
        // SetKeyboardFocusHere(0) aims at the next item drawn, so no other item may come between
        // it and the text field.
        if (osk.focusPending && !dialogInputHeldBack()) {
            ImGui::SetKeyboardFocusHere(0);
            osk.focusPending = false;
        }
        ImGui::SetNextItemWidth(-1.0f);
        const float fontSize = ImGui::GetFontSize();
        // A new id for each opening: ImGui hands a field that lost focus after an edit its last
        // text back when the same id returns, which would replace the game's initial text.
        ImGui::PushID(static_cast<int>(osk.opening));
        if (state.oskLines < 2) {
            entered = ImGui::InputText("##text", osk.buffer.data(), osk.buffer.size(),
                                       kOskFieldFlags, oskTextCallback);
        } else {
            // Enter finishes; Ctrl+Enter starts a new line.
            const float height = static_cast<float>(std::min(state.oskLines, 6)) * fontSize +
                                 2 * ImGui::GetStyle().FramePadding.y;
            entered = ImGui::InputTextMultiline(
                "##text", osk.buffer.data(), osk.buffer.size(), ImVec2(-1, height),
                kOskFieldFlags | ImGuiInputTextFlags_CtrlEnterForNewLine, oskTextCallback);
        }
        ImGui::PopID();
        // Counted after the field has run, so the number includes this frame's edits.
        ImGui::TextColored(kDialogGrey, "%zu / %u", utf16Length(osk.buffer.data()),
                           state.oskMaxChars);
        ImGui::Spacing();
        const ImVec2 buttonSize(5 * fontSize, 1.6f * fontSize);
        okPressed = ImGui::Button("OK", buttonSize);
        ImGui::SameLine();
        cancelPressed = ImGui::Button("Cancel", buttonSize);
        keyHint("Type with the keyboard.   Enter / Start: Done      Esc / Circle: Cancel");
    }
    endDialogWindow();
    // The presses are collected in local flags and weighed only here, so a click or Enter that
    // arrives while input is held back gives no answer.
    if (!open || dialogInputHeldBack()) return;
    // Space, Enter and Backspace edit the text here; only the gamepad's buttons and Escape answer.
    // ImGui's text field also finishes on the gamepad's south button, which is back while
    // SwapConfirm is on: the back button never confirms.
    const bool backButtonPressed = dialogKeyPressed(backButton());
    // With the confirm button swapped, the south button sets both entered and backButtonPressed;
    // the first test then fails on entered and the press falls through to back.
    if ((entered && !backButtonPressed) || okPressed || dialogKeyPressed(ImGuiKey_GamepadStart) ||
        dialogKeyPressed(confirmButton())) {
        // Copies up to the NUL, leaving out the unused rest of the buffer. Cancelling leaves
        // oskText untouched.
        state.oskText.assign(osk.buffer.data(), strnlen(osk.buffer.data(), osk.buffer.size()));
        state.result = kDialogResultOk;
    } else if (cancelPressed || dialogKeyPressed(ImGuiKey_Escape) || backButtonPressed) {
        state.result = kDialogResultBack;
    }
}

// The string "aé" followed by one emoji takes 1 + 2 + 4 bytes and counts 1 + 1 + 2 = 4 units.
std::size_t utf16Length(const char* text) {
    std::size_t units = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned lead = *p;
        int bytes = 4;
        if (lead < 0x80) {
            bytes = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            bytes = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            bytes = 3;
        }
        units += bytes == 4 ? 2 : 1;
        // A sequence cut short by the NUL ends the walk at the NUL, never past it.
        ++p;
        for (int i = 1; i < bytes && *p != 0; ++i) ++p;
    }
    return units;
}

int oskTextCallback(ImGuiInputTextCallbackData* data) {
    const DialogOverlayState& state = dialogState();
    switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackAlways: {
        OskEditState& osk = oskEditState();
        const int length = data->BufTextLen;
        // A request to go to the end wins over a restore. Both are cleared here, where they are
        // applied, so they stay pending until the field first calls back.
        if (osk.cursorToEnd) {
            data->CursorPos = data->SelectionStart = data->SelectionEnd = length;
        } else if (osk.caretRestore) {
            // The saved offsets are clamped because the text may now be shorter than when they
            // were taken.
            data->CursorPos = std::clamp(osk.caret, 0, length);
            data->SelectionStart = std::clamp(osk.selectionStart, 0, length);
            data->SelectionEnd = std::clamp(osk.selectionEnd, 0, length);
        }
        osk.cursorToEnd = osk.caretRestore = false;
        // Recorded on each such callback, after any move above, so a later restore finds the
        // latest position.
        osk.caret = data->CursorPos;
        osk.selectionStart = data->SelectionStart;
        osk.selectionEnd = data->SelectionEnd;
        return 0;
    }
    case ImGuiInputTextFlags_CallbackCharFilter:
        return acceptsChar(data->EventChar, state.oskInputType) ? 0 : 1;
    case ImGuiInputTextFlags_CallbackEdit:
        // Pasted or typed text never exceeds the limit: the surplus is cut from the end.
        while (data->BufTextLen > 0 && utf16Length(data->Buf) > state.oskMaxChars) {
            // Steps back over UTF-8 continuation bytes (10xxxxxx) to remove a whole character.
            // With a limit of 3, "ab" plus an emoji counts 4; start moves from byte 5 to byte 2,
            // four bytes go, and 2 units remain.
            int start = data->BufTextLen - 1;
            while (start > 0 && (static_cast<unsigned char>(data->Buf[start]) & 0xC0) == 0x80)
                --start;
            data->DeleteChars(start, data->BufTextLen - start);
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace kt2rt::utility

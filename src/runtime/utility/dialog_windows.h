#pragma once
// The three system dialog windows: the save list, the Yes/No question and OK message, and the
// on-screen keyboard. Each one draws the state's kind with the overlay's scale s and writes the
// player's answer into the state's result; what an answer means is up to the dialog logic.
// Drawn inside the host's ImGui frame on the emulation thread.

#include <cstddef>
#include <vector>

#include "imgui.h"
#include "psp_recomp.h"

namespace kt2rt::utility {

// The keyboard window's side of the overlay: the NUL-terminated UTF-8 text that the text field
// edits in place, the one-shot requests made when the keyboard opens or gets the keys back, and
// where the field last had its caret and selection (byte offsets into the text).
struct OskEditState {
    std::vector<char> buffer;
    bool focusPending = false; // give the text field the keyboard focus
    bool cursorToEnd = false;  // put the caret behind the initial text
    bool caretRestore = false; // put the caret and selection back where the field last had them
    int caret = 0, selectionStart = 0, selectionEnd = 0;
    u32 opening = 0; // counts the keyboard's openings; part of the text field's id
};
OskEditState& oskEditState();

// Kind 1. An empty list answers back at once.
void drawSaveListDialog(float s);
// Kind 2 (question) and kind 3 (message).
void drawQuestionDialog(float s, bool question);
// Kind 4.
void drawOskDialog(float s);

// The length in UTF-16 code units of the UTF-8 text up to its NUL, by lead bytes: a four-byte
// sequence counts 2 (a surrogate pair), every other sequence 1.
std::size_t utf16Length(const char* text);

// The text field's callback: the caret to the end once (or back where it was), the character filter of the field's
// input type, and the limit in UTF-16 units (surplus cut from the end). Returns 1 to discard a
// typed character.
int oskTextCallback(ImGuiInputTextCallbackData* data);

} // namespace kt2rt::utility

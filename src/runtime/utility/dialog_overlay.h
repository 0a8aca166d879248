#pragma once
// The system dialogs drawn over the game (the save list, Yes/No questions, messages and the
// on-screen keyboard). The dialog logic never waits for the overlay: it writes a kind and its
// texts into DialogOverlayState; the overlay draws that kind on the next presented frame and
// writes the player's answer into `result`, which the game's next Update call reads.
// Emulation thread only: HLE handlers write the state, the overlay reads it during presentation.

#include <memory>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

enum DialogKind : s32 {
    kDialogKindNone = 0,
    kDialogKindSaveList = 1,
    kDialogKindQuestion = 2, // Yes / No
    kDialogKindMessage = 3,  // OK
    kDialogKindKeyboard = 4,
};

enum DialogResult : s32 {
    kDialogResultNone = 0,
    kDialogResultSelect = 1, // a row of the save list
    kDialogResultBack = 2,   // back or cancel
    kDialogResultYes = 3,
    kDialogResultNo = 4,
    kDialogResultOk = 5, // a message's OK, or the keyboard's done
};

// One row of the save list.
struct SaveListEntry {
    std::string saveName;
    bool exists = false;    // false for a "New Saved Data" row
    bool corrupted = false; // exists but has no PARAM.SFO
    std::string gameTitle;
    std::string saveTitle;
    std::string detail;
    std::string dateText; // "%04u/%02u/%02u  %02u:%02u"; empty for a new save
    std::string sizeText; // empty for a new save
    std::shared_ptr<const std::vector<u8>> iconPng; // a PNG file; null when there is no icon
    u64 iconKey = 0; // unique per entry ever built; indexes the icon texture cache
};

struct DialogOverlayState {
    s32 kind = kDialogKindNone;
    std::string title;    // header of kinds 1-3, or the keyboard's description (UTF-8)
    std::string subtitle; // grey text right of the header (the game's title)
    std::vector<SaveListEntry> entries;
    s32 selection = 0;
    std::string message; // question or message text of kinds 2 and 3
    s32 cardIndex = -1;  // entry shown beside a question or message; -1 for none
    bool yesSelected = false;
    std::string oskText; // initial text on open, final text once confirmed (UTF-8)
    u32 oskMaxChars = 0; // in UTF-16 code units
    u32 oskInputType = 0;
    s32 oskLines = 1;
    s32 result = kDialogResultNone;
    u64 iconKeyCounter = 0; // never reset
    s32 lastScrolledRow = -1;
};

// The one process-wide state.
DialogOverlayState& dialogState();
// The next icon key; keys are never reused within a process.
u64 nextIconKey();

// Registers the overlay with the host once a window and an ImGui context exist; until then each
// call tries again. Called when a dialog starts. Loads the dialog font into the host's atlas and
// lets every connected gamepad drive the dialogs.
void registerDialogOverlay();

// The overlay's draw function, run by the host once per presented frame inside its ImGui frame:
// follows a change of kind (keyboard text input on and off, icon textures released on close),
// draws the window of the current kind and keeps the first answer until the logic reads it.
void drawDialogOverlay();

// The overlay's input test: true while a dialog is open, and after an answer or a close until
// every dialog key is released, so the key that answered never reaches the game.
bool dialogWantsInput();

// The dialogs' scale: with the dialog font (rasterised at 32 px) text is 16 to 56 px tall, 26 px
// at 1080 lines; with ImGui's default font the factor is 1 to 3, 2 at 1080 lines.
float dialogScale(float displayHeight, bool haveDialogFont);

} // namespace kt2rt::utility

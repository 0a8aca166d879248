#pragma once
// The save-data dialog modes (LOAD, SAVE, LISTLOAD, LISTSAVE, LISTDELETE, LISTALLDELETE, DELETE):
// the player picks a save from a list, answers a question or reads a result, and only then does
// the request load, save or delete. The logic never waits: each screen is written into
// DialogOverlayState, and each later Update reads the player's answer back from its result and
// moves on. Every path ends in finishSavedata, after a closing message or a back-out.
// Emulation thread only.

#include <string>
#include <vector>

#include "psp_recomp.h"
#include "runtime/utility/dialog_overlay.h"

namespace kt2rt::utility {

// One save folder the dialog may show.
struct SaveSlot {
    std::string saveName; // after the game name; the whole folder name in LISTALLDELETE
    bool exists = false;
    bool corrupted = false; // exists without a regular PARAM.SFO
    u64 mtime = 0;          // FILETIME of PARAM.SFO, or of the first file when it has none
    u64 totalBytes = 0;     // the folder's files, subfolders not counted
};

enum SavedataDialogPhase : s32 {
    kPhaseNone = 0,
    kPhaseList = 1,
    kPhaseQuestion = 2,
    kPhaseMessage = 3,
};

// What a Yes or an action does.
enum SavedataDialogPurpose : s32 {
    kPurposeLoad = 1,
    kPurposeSave = 2,
    kPurposeDelete = 3,
};

// What closing a message does.
enum SavedataMessageClose : s32 {
    kMessageBackToList = 0,
    kMessageFinish = 1,
};

struct SavedataDialog {
    std::vector<SaveSlot> slots;
    s32 focus = 0; // the slot the dialog works on
    s32 phase = kPhaseNone;
    s32 confirmPurpose = 0;
    s32 messagePurpose = kMessageBackToList;
};

// The one dialog of the process; every accepted request start resets it.
SavedataDialog& savedataDialog();

// The first Update of a dialog mode: builds the slot list and shows the mode's first screen.
void savedataDialogStep();
// Every later Update: reacts to the overlay's answer; nothing while there is none.
void savedataDialogUpdate();
// Loads, saves or deletes the focused slot and shows the outcome.
void runSavedataDialogAction(s32 purpose);

// The slot of this save; folderName overrides gameName + saveName (LISTALLDELETE).
SaveSlot makeSaveSlot(const std::string& saveName, const std::string& folderName);
// The slot's folder: its saveName in LISTALLDELETE, else gameName + saveName.
std::string saveFolderName(const SaveSlot& slot);
// The row the overlay shows for the slot.
SaveListEntry buildSaveList(const SaveSlot& slot);
// The focus the list opens on, from the request's focus word.
s32 pickListFocus();

// "%llu B" up to "%llu TB", each step rounded up.
std::string saveSizeText(u64 bytes);

} // namespace kt2rt::utility

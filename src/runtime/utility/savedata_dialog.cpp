/*
 * Runs the save-data dialog as a state machine over two shared objects: the SavedataDialog with
 * its slots, focus and phase, and the DialogOverlayState that the player sees. savedataDialogStep
 * fills the slots and opens the first screen. After that, savedataDialogUpdate takes one answer at
 * a time from the overlay, and the phase picks the handler that opens the next screen, runs an
 * action or ends the request through finishSavedata. The result word is set before a closing
 * message appears, so it is already in place when that message is closed. Overlay rows come from
 * the save folders, or from the request for a missing save.
 */
#include "runtime/utility/savedata_dialog.h"

#include <algorithm>
#include <cstdio>

#include "runtime/core/guest_memory.h"
#include "runtime/kernel/host_time.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_calls.h"
#include "runtime/utility/savedata_erase.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_load_save.h"
#include "runtime/utility/savedata_request.h"
#include "runtime/utility/savedata_slots.h"
#include "runtime/utility/sfo_table.h"

namespace kt2rt::utility {
namespace {

namespace sd = savedata;
using M = SavedataMode;

constexpr const char* kTextNoData = "There is no saved data.";
constexpr const char* kTextCorrupted = "The saved data is corrupted.";
constexpr const char* kAskLoad = "Do you want to load this data?";
constexpr const char* kAskOverwrite = "Do you want to overwrite the saved data?";
constexpr const char* kAskSave = "Do you want to save the data?";
constexpr const char* kAskDelete = "Do you want to delete this data?";

// FILETIME ticks of 1970-01-01.
constexpr u64 kUnixEpochTicks = 116444736000000000ull;

bool isMode(M m) { return savedataRequest().mode == static_cast<u32>(m); }

// A range test on the mode numbers, so it relies on the enum keeping the list modes together
// between ListLoad and ListAllDelete.
bool isListMode() {
    const u32 mode = savedataRequest().mode;
    return mode >= static_cast<u32>(M::ListLoad) && mode <= static_cast<u32>(M::ListAllDelete);
}

s32 slotCount() { return static_cast<s32>(savedataDialog().slots.size()); }

// With no slots this gives 0, which is not a valid index then, so callers still check for an empty
// list. With 3 slots, 7 becomes 2 and -1 becomes 0.
s32 clampToSlots(s32 index) {
    const s32 n = slotCount();
    return n <= 1 ? 0 : std::clamp(index, 0, n - 1);
}

bool anySlotExists() {
    const std::vector<SaveSlot>& slots = savedataDialog().slots;
    return std::any_of(slots.begin(), slots.end(), [](const SaveSlot& s) { return s.exists; });
}

void setResultWord(u32 value) { savedataRequest().setWord(sd::kResult, value); }

std::string requestTitle() { return readRequestString(sd::kTitle, sd::kTitleWidth); }

std::string dateText(u64 fileTime) {
    kernel::LocalDateTime t;
    // A time before 1970 would wrap in the unsigned subtraction, so it keeps the default
    // LocalDateTime instead. FILETIME ticks are 100 ns, so dividing by 10 gives microseconds:
    // 10,000,000 ticks past the epoch become 1,000,000, one second.
    if (fileTime >= kUnixEpochTicks) t = kernel::localDateTime((fileTime - kUnixEpochTicks) / 10);
    char text[48];
    std::snprintf(text, sizeof text, "%04u/%02u/%02u  %02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

// The icon of a file record {buf, bufSize, size} at this guest address.
std::shared_ptr<const std::vector<u8>> guestRecordIcon(u32 record) {
    // The record itself must be readable before its two words are fetched; the buffer they
    // describe is checked separately by copyGuestBytes.
    if (record == 0 || !isValidGuestRange(record, 16)) return nullptr;
    return copyGuestBytes(readGuestWord(record + sd::kRecordBuf),
                          readGuestWord(record + sd::kRecordSize));
}

void rebuildEntries() {
    DialogOverlayState& o = dialogState();
    o.entries.clear();
    for (const SaveSlot& slot : savedataDialog().slots) o.entries.push_back(buildSaveList(slot));
}

// Compares only the row count, which saves reading every folder again for each question or
// message. A slot whose content changed while the count stayed the same is not noticed, so code
// that changes a save clears the entries first.
void rebuildEntriesWhenStale() {
    if (dialogState().entries.size() != savedataDialog().slots.size()) rebuildEntries();
}

// Rebuilds the rows each time, so a list reopened after a failed action or a declined question is
// drawn from the current folders. The selection starts on the focused slot, which keeps the
// player's place.
void showSaveList() {
    rebuildEntries();
    DialogOverlayState& o = dialogState();
    o.kind = kDialogKindSaveList;
    o.selection = clampToSlots(savedataDialog().focus);
    o.result = kDialogResultNone;
    savedataDialog().phase = kPhaseList;
}

// The purpose is kept in the dialog until the answer arrives in a later Update, where
// onQuestionAnswer hands it to runSavedataDialogAction. The question is about the focused slot, so
// focus must be set before this call.
void showSavedataConfirm(const std::string& text, s32 purpose, bool defaultYes) {
    rebuildEntriesWhenStale();
    DialogOverlayState& o = dialogState();
    SavedataDialog& d = savedataDialog();
    o.kind = kDialogKindQuestion;
    o.message = text;
    o.cardIndex = d.focus;
    o.yesSelected = defaultYes;
    o.result = kDialogResultNone;
    d.phase = kPhaseQuestion;
    d.confirmPurpose = purpose;
}

void showSavedataMessage(const std::string& text, s32 purpose) {
    rebuildEntriesWhenStale();
    DialogOverlayState& o = dialogState();
    SavedataDialog& d = savedataDialog();
    o.kind = kDialogKindMessage;
    o.message = text;
    // -1 stands for no card: with no slots, focus is 0 but there is no row behind it.
    o.cardIndex = d.slots.empty() ? -1 : d.focus;
    o.result = kDialogResultNone;
    d.phase = kPhaseMessage;
    d.messagePurpose = purpose;
}

// A result word and a message that ends the request once it is closed.
void endWithMessage(u32 result, const char* text) {
    setResultWord(result);
    showSavedataMessage(text, kMessageFinish);
}

void cancel() {
    setResultWord(kSavedataCancelled);
    finishSavedata();
}

// In a list mode a failed action goes back to the list; a single-save mode ends.
s32 failurePurpose() { return isListMode() ? kMessageBackToList : kMessageFinish; }

// Expects the slots and the focus to be ready. Single-save modes look only at slot 0, while the
// list modes that need an existing save search all slots. Questions that would destroy data start
// on No, and harmless ones start on Yes.
void firstScreen() {
    const SavedataDialog& d = savedataDialog();
    const bool slot0Exists = !d.slots.empty() && d.slots[0].exists;
    switch (static_cast<M>(savedataRequest().mode)) {
    case M::Load:
        // Corruption is tested before plain existence because a corrupted slot also counts as
        // existing and would otherwise be offered for loading.
        if (slot0Exists && d.slots[0].corrupted) {
            endWithMessage(kSavedataLoadBroken, kTextCorrupted);
        } else if (slot0Exists) {
            showSavedataConfirm(kAskLoad, kPurposeLoad, true);
        } else {
            endWithMessage(kSavedataLoadNoData, kTextNoData);
        }
        break;
    case M::Save:
        if (slot0Exists) {
            showSavedataConfirm(kAskOverwrite, kPurposeSave, false);
        } else {
            showSavedataConfirm(kAskSave, kPurposeSave, true);
        }
        break;
    case M::ListLoad:
        if (anySlotExists()) {
            showSaveList();
        } else {
            endWithMessage(kSavedataLoadNoData, kTextNoData);
        }
        break;
    case M::ListSave:
        // Saving needs a target even when the request yields no slots, so the request's own save
        // name becomes the single row. The empty folder name makes makeSaveSlot derive the folder
        // from the request.
        if (d.slots.empty()) savedataDialog().slots.push_back(makeSaveSlot(requestSaveName(), {}));
        showSaveList();
        break;
    case M::Delete:
        if (slot0Exists) {
            showSavedataConfirm(kAskDelete, kPurposeDelete, false);
        } else {
            endWithMessage(kSavedataAutoDeleteNoData, kTextNoData);
        }
        break;
    case M::ListDelete:
    case M::ListAllDelete:
        if (anySlotExists()) {
            showSaveList();
        } else {
            endWithMessage(kSavedataAutoDeleteNoData, kTextNoData);
        }
        break;
    default:
        break;
    }
}

const char* modeTitle() {
    switch (static_cast<M>(savedataRequest().mode)) {
    case M::Load:
    case M::ListLoad:
        return "Load";
    case M::Save:
    case M::ListSave:
        return "Save";
    default:
        return "Delete";
    }
}

void onListAnswer(s32 answer) {
    SavedataDialog& d = savedataDialog();
    // The overlay owns the selection while the list is open. It is copied back before the answer
    // is looked at, because the question, the action and a reopened list all work from focus.
    d.focus = clampToSlots(dialogState().selection);
    if (answer == kDialogResultBack) {
        cancel();
        return;
    }
    // Any other answer leaves the list open; savedataDialogUpdate has already cleared it, so the
    // player can answer again.
    if (answer != kDialogResultSelect || d.slots.empty()) return;
    const SaveSlot& slot = d.slots[static_cast<size_t>(d.focus)];
    if (isMode(M::ListLoad)) {
        if (slot.corrupted) {
            // No action runs here, so the result word is left alone; a later action or cancel()
            // sets it.
            showSavedataMessage(kTextCorrupted, kMessageBackToList);
        } else {
            runSavedataDialogAction(kPurposeLoad);
        }
    } else if (isMode(M::ListSave)) {
        if (!slot.exists) {
            runSavedataDialogAction(kPurposeSave);
        } else {
            showSavedataConfirm(kAskOverwrite, kPurposeSave, false);
        }
    } else {
        showSavedataConfirm(kAskDelete, kPurposeDelete, false);
    }
}

// No and Back are treated alike: a list mode returns to its list and the request goes on, while a
// single-save mode has no screen to return to and ends as cancelled.
void onQuestionAnswer(s32 answer) {
    if (answer == kDialogResultYes) {
        runSavedataDialogAction(savedataDialog().confirmPurpose);
    } else if (answer == kDialogResultNo || answer == kDialogResultBack) {
        if (isListMode()) {
            showSaveList();
        } else {
            cancel();
        }
    }
}

// OK and Back both close a message. When a failed action leads back to the list, its error code
// stays in the result word until another action or cancel() replaces it.
void onMessageAnswer(s32 answer) {
    if (answer != kDialogResultOk && answer != kDialogResultBack) return;
    if (savedataDialog().messagePurpose == kMessageFinish) {
        finishSavedata();
    } else {
        showSaveList();
    }
}

} // namespace

SavedataDialog& savedataDialog() {
    static SavedataDialog dialog;
    return dialog;
}

// Divides by 1024 until the number is below 1024 or the unit is GB, then takes at most one more
// step to TB. 1024 gives "1 KB" and 1025 gives "2 KB"; 1047553 rounds up to 1024 KB and so goes on
// to "1 MB". The TB number may itself exceed 1023.
std::string saveSizeText(u64 bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    u64 n = bytes;
    size_t unit = 0;
    while (n >= 1024 && unit + 1 < std::size(kUnits)) {
        n = n / 1024 + (n % 1024 != 0); // rounded up, without overflowing near 2^64
        ++unit;
    }
    const char* name = kUnits[unit];
    if (n >= 1024) {
        n = n / 1024 + (n % 1024 != 0);
        name = "TB";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(n), name);
    return text;
}

std::string saveFolderName(const SaveSlot& slot) {
    if (isMode(M::ListAllDelete)) return slot.saveName;
    return requestFolderName(slot.saveName);
}

// A name that is refused or has no plain folder still yields a slot, with exists false, so the
// dialog can show it as new data. A slot counts as corrupted merely when PARAM.SFO is not a
// regular file; its content is not checked here.
SaveSlot makeSaveSlot(const std::string& saveName, const std::string& folderName) {
    SaveSlot slot;
    slot.saveName = saveName;
    const std::string name = folderName.empty() ? requestFolderName(saveName) : folderName;
    // The empty name would be the save-data root itself, never one save.
    if (!isSaveFolderName(name)) return slot;
    const std::filesystem::path folder = saveFolderPath(name);
    // The load, save and delete code refuse links and mount points; the list does the same.
    if (!isPlainFolder(folder)) return slot;
    slot.exists = true;
    bool first = true;
    for (const DirEntry& e : listDirectory(folder)) {
        if (e.isDirectory) continue;
        slot.totalBytes += e.size;
        // The first file supplies a provisional time, and PARAM.SFO replaces it wherever it comes
        // in the listing. With ICON0.PNG, PARAM.SFO and DATA.BIN in that order, the time is taken
        // from the first, replaced by the second and left alone by the third.
        if (first || e.name == "PARAM.SFO") slot.mtime = e.writeTime;
        first = false;
    }
    slot.corrupted = !isRegularFile(saveEntryPath(folder, "PARAM.SFO"));
    return slot;
}

SaveListEntry buildSaveList(const SaveSlot& slot) {
    SaveListEntry e;
    e.saveName = slot.saveName;
    e.exists = slot.exists;
    e.corrupted = slot.corrupted;
    e.iconKey = nextIconKey();
    if (slot.exists) {
        const std::filesystem::path folder = saveFolderPath(saveFolderName(slot));
        const SfoTable sfo = readSaveSfo(folder);
        e.gameTitle = getSfoString(sfo, "TITLE");
        e.saveTitle = slot.corrupted ? "Corrupted data" : getSfoString(sfo, "SAVEDATA_TITLE");
        e.detail = getSfoString(sfo, "SAVEDATA_DETAIL");
        auto icon = std::make_shared<std::vector<u8>>();
        // A missing or empty icon file leaves iconPng null, and the icons in the request are not
        // used in its place for an existing save.
        if (readWholeFile(saveEntryPath(folder, "ICON0.PNG"), *icon) && !icon->empty()) {
            e.iconPng = std::move(icon);
        }
        e.dateText = dateText(slot.mtime);
        e.sizeText = saveSizeText(slot.totalBytes);
        return e;
    }
    const SavedataRequest& r = savedataRequest();
    e.gameTitle = requestTitle();
    e.saveTitle = "New Saved Data";
    e.iconPng = guestRecordIcon(r.word(sd::kNewData));
    // When saving, the icon about to be written can stand in if the request gives no usable
    // new-data icon. The other modes write no icon, so their row stays without one.
    if (!e.iconPng && (isMode(M::Save) || isMode(M::ListSave))) {
        e.iconPng = copyGuestBytes(r.word(sd::kIcon0 + sd::kRecordBuf),
                                   r.word(sd::kIcon0 + sd::kRecordSize));
    }
    return e;
}

// Turns the request's focus word into an index into the slots. The result is always a valid index
// unless the list is empty, when it is 0; a search without a match and an unknown focus word also
// give 0.
s32 pickListFocus() {
    const std::vector<SaveSlot>& slots = savedataDialog().slots;
    const s32 n = static_cast<s32>(slots.size());
    if (n == 0) return 0;
    const SavedataRequest& r = savedataRequest();
    const u32 focus = r.word(sd::kFocus); // 0 in a 1480-byte block
    auto firstWhere = [&](auto pred, bool fromEnd) -> s32 {
        for (s32 k = 0; k < n; ++k) {
            const s32 i = fromEnd ? n - 1 - k : k;
            if (pred(slots[static_cast<size_t>(i)])) return i;
        }
        return 0;
    };
    // Slots without a folder are skipped because their zero time would win every search for the
    // oldest. The comparisons are strict, so the lower index wins a tie: times 30, 50, 50 give
    // index 1 for the latest. bestTime is only a placeholder while best is -1.
    auto extremeTime = [&](bool latest) -> s32 {
        s32 best = -1;
        for (s32 i = 0; i < n; ++i) {
            const SaveSlot& s = slots[static_cast<size_t>(i)];
            if (!s.exists) continue;
            const u64 bestTime = best < 0 ? 0 : slots[static_cast<size_t>(best)].mtime;
            if (best < 0 || (latest ? s.mtime > bestTime : s.mtime < bestTime)) best = i;
        }
        return best < 0 ? 0 : best;
    };
    const auto exists = [](const SaveSlot& s) { return s.exists; };
    const auto missing = [](const SaveSlot& s) { return !s.exists; };
    switch (focus) {
    case 0: {
        const std::string saveName = requestSaveName();
        return firstWhere([&](const SaveSlot& s) { return s.saveName == saveName; }, false);
    }
    case 1:
        return 0;
    case 2:
        return n - 1;
    case 3:
        return extremeTime(true);
    case 4:
        return extremeTime(false);
    case 5:
        return firstWhere(exists, false);
    case 6:
        return firstWhere(exists, true);
    case 7:
        return firstWhere(missing, false);
    case 8:
        return firstWhere(missing, true);
    default:
        return 0;
    }
}

void savedataDialogStep() {
    SavedataDialog& d = savedataDialog();
    // The order matters: pickListFocus searches the collected slots, and firstScreen uses both the
    // slots and the focus.
    collectSaveSlots();
    d.focus = pickListFocus();
    DialogOverlayState& o = dialogState();
    // Rows left from an earlier dialog could match the new slot count and pass the stale check, so
    // they are dropped here.
    o.entries.clear();
    o.title = modeTitle();
    o.subtitle = requestTitle();
    // Without a title in the request, the subtitle is the first non-empty TITLE among the existing
    // saves; it stays empty if there is none.
    for (const SaveSlot& slot : d.slots) {
        if (!o.subtitle.empty()) break;
        if (!slot.exists) continue;
        o.subtitle = getSfoString(readSaveSfo(saveFolderPath(saveFolderName(slot))), "TITLE");
    }
    firstScreen();
}

void savedataDialogUpdate() {
    DialogOverlayState& o = dialogState();
    const s32 answer = o.result;
    if (answer == kDialogResultNone) return;
    // The answer is cleared before the handler runs, so it is used once and cannot be taken as the
    // reply to the screen that the handler opens.
    o.result = kDialogResultNone;
    switch (savedataDialog().phase) {
    case kPhaseList:
        onListAnswer(answer);
        break;
    case kPhaseQuestion:
        onQuestionAnswer(answer);
        break;
    case kPhaseMessage:
        onMessageAnswer(answer);
        break;
    default:
        break;
    }
}

void runSavedataDialogAction(s32 purpose) {
    SavedataDialog& d = savedataDialog();
    if (d.focus < 0 || d.focus >= slotCount()) return;
    // A copy, so the names passed on below do not depend on an element of d.slots, which
    // refreshSaveSlots works on.
    const SaveSlot slot = d.slots[static_cast<size_t>(d.focus)];
    switch (purpose) {
    case kPurposeLoad: {
        const u32 r = savedataLoad(slot.saveName, false);
        setResultWord(r);
        if (r == kSavedataOk) {
            showSavedataMessage("Loading completed.", kMessageFinish);
        } else {
            showSavedataMessage(r == kSavedataLoadBroken ? "Unable to load. The data is corrupted."
                                                         : "Unable to load the data.",
                                failurePurpose());
        }
        break;
    }
    case kPurposeSave: {
        const u32 r = savedataSave(slot.saveName, true);
        setResultWord(r);
        if (r == kSavedataOk) {
            refreshSaveSlots();
            // Overwriting a save keeps the slot count the same, so the rows must be cleared for
            // the message card to show the new date, size and titles.
            dialogState().entries.clear();
            showSavedataMessage("Saving completed.", kMessageFinish);
        } else {
            showSavedataMessage(r == kSavedataSaveNoSpace
                                    ? "There is not enough free space to save."
                                    : "Unable to save the data.",
                                failurePurpose());
        }
        break;
    }
    case kPurposeDelete: {
        // In ListAllDelete the slot name is already the whole folder name. A slot without a folder
        // fails here and gets the error message.
        const bool ok = deleteSaveFolder(saveFolderName(slot));
        setResultWord(ok ? kSavedataOk : kSavedataDeleteFailed);
        dialogState().entries.clear();
        if (ok) {
            refreshSaveSlots();
            showSavedataMessage("Deletion completed.", kMessageFinish);
        } else {
            showSavedataMessage("Unable to delete the data.", failurePurpose());
        }
        break;
    }
    default:
        break;
    }
}

} // namespace kt2rt::utility

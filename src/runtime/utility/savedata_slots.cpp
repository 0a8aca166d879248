/*
 * Turns the current save-data request into the list of slots shown by the dialog. The mode decides
 * the source: all folders of the save root, the request's name list, or the request's own save
 * name when that list is not used or is empty. Names pass through a SlotList, which writes
 * straight into the shared dialog state and drops missing saves where the mode has no use for
 * them. The request must be in place before a rebuild, since mode and names are read from it each
 * time.
 */
#include "runtime/utility/savedata_slots.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/save_storage.h"
#include "runtime/utility/savedata_dialog.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"

namespace kt2rt::utility {
namespace {

namespace sd = savedata;
using M = SavedataMode;

constexpr u32 kListNameWidth = 20;
// Bounds the walk over a list that has no empty name to end it: at most 1000 names, or 20000
// bytes.
constexpr u32 kMaxListNames = 1000;

bool isMode(u32 mode, M m) { return mode == static_cast<u32>(m); }

// The modes that read the request's save-name list.
bool readsNameList(u32 mode) {
    constexpr M kModes[] = {M::ListLoad, M::ListSave, M::ListDelete, M::Sizes,
                            M::List,     M::Files,    M::GetSize};
    return std::any_of(std::begin(kModes), std::end(kModes),
                       [mode](M m) { return isMode(mode, m); });
}

// The names of saveNameList up to the first empty one, each of 20 bytes; none once a name would
// run past guest memory.
std::vector<std::string> readNameList() {
    std::vector<std::string> names;
    const SavedataRequest& r = savedataRequest();
    if (!r.holds(sd::kSaveNameList, 4)) return names;
    const u32 list = r.word(sd::kSaveNameList);
    if (!isValidGuestAddress(list)) return names;
    for (u32 i = 0; i < kMaxListNames; ++i) {
        const u32 at = list + i * kListNameWidth;
        if (!isValidGuestRange(at, kListNameWidth)) break;
        // A name that cannot be read counts as empty and so ends the list as well; the names
        // before it are kept.
        std::string name = readGuestString(at, kListNameWidth).value_or("");
        if (name.empty()) break;
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> rootFolders() {
    std::vector<std::string> names;
    for (const DirEntry& e : listDirectory(saveDataRoot())) {
        if (e.isDirectory) names.push_back(e.name);
    }
    return names;
}

// Appends to a slot vector owned by the caller, which must outlive this object.
class SlotList {
public:
    explicit SlotList(std::vector<SaveSlot>& slots, bool includeMissing)
        : slots_(slots), includeMissing_(includeMissing) {}

    bool has(const std::string& saveName) const {
        return std::any_of(slots_.begin(), slots_.end(),
                           [&](const SaveSlot& s) { return s.saveName == saveName; });
    }
    // Does not look for duplicates, so callers that may meet a name twice ask has() first.
    // onlyExisting drops a missing save even when the list includes missing ones.
    void add(const std::string& saveName, const std::string& folderName = {},
             bool onlyExisting = false) {
        SaveSlot slot = makeSaveSlot(saveName, folderName);
        if (slot.exists || (includeMissing_ && !onlyExisting)) slots_.push_back(std::move(slot));
    }

private:
    std::vector<SaveSlot>& slots_;
    bool includeMissing_;
};

} // namespace

void collectSaveSlots() {
    std::vector<SaveSlot>& slots = savedataDialog().slots;
    slots.clear();
    const u32 mode = savedataRequest().mode;
    // The list modes that only read or remove saves offer no rows for missing ones.
    const bool includeMissing = !isMode(mode, M::ListLoad) && !isMode(mode, M::ListDelete) &&
                                !isMode(mode, M::ListAllDelete);
    SlotList list(slots, includeMissing);

    if (isMode(mode, M::ListAllDelete)) {
        // The folders may belong to any game, so the full folder name serves as save name too and
        // no game name is cut off.
        for (const std::string& folder : rootFolders()) list.add(folder, folder, true);
        return;
    }
    const std::vector<std::string> names =
        readsNameList(mode) ? readNameList() : std::vector<std::string>{};
    // In a mode without missing rows, such as ListLoad, the list stays empty if this one save does
    // not exist.
    if (names.empty()) {
        list.add(requestSaveName());
        return;
    }
    const std::string gameName = readRequestString(sd::kGameName, sd::kGameNameWidth);
    for (const std::string& name : names) {
        if (name == "<>") {
            for (const std::string& folder : rootFolders()) {
                // With the game name "KT2TEST00", folder "KT2TEST000001" gives the save name
                // "0001". A folder name shorter than the game name compares unequal, so the substr
                // below starts inside the string.
                if (folder.compare(0, gameName.size(), gameName) != 0) continue;
                const std::string saveName = folder.substr(gameName.size());
                // Only saves that are there: the wildcard never offers a new one.
                if (!list.has(saveName)) list.add(saveName, {}, true);
            }
        } else if (isValidSaveName(name) && !list.has(name)) {
            list.add(name);
        }
    }
}

void refreshSaveSlots() {
    collectSaveSlots();
    SavedataDialog& d = savedataDialog();
    const s32 count = static_cast<s32>(d.slots.size());
    // An empty list is handled apart because clamp needs its upper bound to be at least the lower
    // one, and count - 1 would be -1. Deleting the last of three slots while it has the focus
    // moves the focus from 2 to 1.
    d.focus = count == 0 ? 0 : std::clamp(d.focus, 0, count - 1);
}

} // namespace kt2rt::utility

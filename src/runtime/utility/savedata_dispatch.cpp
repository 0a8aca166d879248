/*
 * Runs the save-data modes that need no player. runSavedataMode looks the request's mode up in a
 * table, calls the matching operation with the request's save name and stores the returned code in
 * the result word. The operations read their other parameters from the shared request, so it must
 * be filled in before the call.
 */
#include "runtime/utility/savedata_dispatch.h"

#include <string>

#include "runtime/core/log.h"
#include "runtime/utility/savedata_erase.h"
#include "runtime/utility/savedata_list_files.h"
#include "runtime/utility/savedata_load_save.h"
#include "runtime/utility/savedata_request.h"
#include "runtime/utility/savedata_sizes.h"

namespace kt2rt::utility {
namespace {

using M = SavedataMode;

// MAKEDATA reports a full memory stick with a code of its own.
u32 makeData(const std::string& saveName, bool secure) {
    const u32 result = savedataSave(saveName, secure);
    return result == kSavedataSaveNoSpace ? kSavedataMakeNoSpace : result;
}

struct ModeRow {
    SavedataMode mode;
    u32 (*run)(const std::string& saveName);
};

// The lambdas capture nothing, so they convert to plain function pointers and adapt operations
// with different signatures to one. Each mode should appear once, since the lookup stops at the
// first match.
constexpr ModeRow kModes[] = {
    {M::AutoLoad, [](const std::string& s) { return savedataLoad(s, false); }},
    {M::AutoSave, [](const std::string& s) { return savedataSave(s, true); }},
    {M::Sizes, [](const std::string&) { return savedataSizes(); }},
    {M::AutoDelete,
     [](const std::string& s) {
         // deleteSaveFolder tells only success or failure, so a refused name and a failed removal
         // give the same code. DeleteData makes the same call but reports failure with a code of
         // its own.
         return deleteSaveFolder(requestFolderName(s)) ? kSavedataOk : kSavedataAutoDeleteNoData;
     }},
    {M::List,
     [](const std::string&) -> u32 {
         savedataList();
         return kSavedataOk;
     }},
    {M::Files, [](const std::string&) { return savedataFiles(); }},
    {M::MakeDataSecure, [](const std::string& s) { return makeData(s, true); }},
    {M::MakeData, [](const std::string& s) { return makeData(s, false); }},
    {M::ReadDataSecure, [](const std::string& s) { return savedataLoad(s, true); }},
    {M::ReadData, [](const std::string& s) { return savedataLoad(s, true); }},
    {M::WriteDataSecure, [](const std::string& s) { return savedataSave(s, true); }},
    {M::WriteData, [](const std::string& s) { return savedataSave(s, false); }},
    {M::EraseSecure, [](const std::string&) { return savedataErase(); }},
    {M::Erase, [](const std::string&) { return savedataErase(); }},
    {M::DeleteData,
     [](const std::string& s) {
         return deleteSaveFolder(requestFolderName(s)) ? kSavedataOk : kSavedataRwNoData;
     }},
    {M::GetSize,
     [](const std::string&) { return savedataGetSize() ? kSavedataOk : kSavedataRwNoData; }},
};

} // namespace

void runSavedataMode() {
    SavedataRequest& r = savedataRequest();
    const std::string saveName = requestSaveName();
    u32 result = kSavedataOk;
    bool ran = false;
    for (const ModeRow& row : kModes) {
        if (static_cast<u32>(row.mode) != r.mode) continue;
        result = row.run(saveName);
        ran = true;
        break;
    }
    if (!ran) logMessage(kLogWarning, "SAVE", "savedata mode %u not implemented", r.mode);
    // Stored for unknown modes too, so the game does not read an old value left in the word.
    r.setWord(savedata::kResult, result);
}

} // namespace kt2rt::utility

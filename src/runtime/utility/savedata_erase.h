#pragma once
// Removing save data: one file of a save (taken out of its SAVEDATA_FILE_LIST too), or a whole
// save folder. Both read the host copy of the request. Emulation thread.

#include <string>

#include "psp_recomp.h"

namespace kt2rt::utility {

// ERASE and ERASESECURE: 0, kSavedataRwNoData, kSavedataRwBroken or kSavedataRwNotFound; the file
// goes and PARAM.SFO is rewritten in one step, and when that step fails the save stays as it was
// and the answer is kSavedataSaveAccess.
u32 savedataErase();

// Takes the save folder off the stick in one step and removes it; true when it is gone (what
// could not be removed then stays hidden and is swept later). Refuses names that are
// not one plain entry of the save-data root, links and mount points, and, unless the request
// is LISTALLDELETE (whose slots carry whole folder names), a request without a game name.
bool deleteSaveFolder(const std::string& folderName);

} // namespace kt2rt::utility

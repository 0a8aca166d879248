#pragma once
// Removing save data: one file of a save (taken out of its SAVEDATA_FILE_LIST too), or a whole
// save folder. Both read the host copy of the request. Emulation thread.

#include <string>

#include "psp_recomp.h"

namespace kt2rt::utility {

// ERASE and ERASESECURE: 0, kSavedataRwNoData, kSavedataRwBroken or kSavedataRwNotFound. Once the
// file is found, failures to remove it or to rewrite PARAM.SFO still answer 0.
u32 savedataErase();

// Removes the save folder with everything in it; true when nothing failed. Refuses names that are
// not one plain entry of the save-data root, links and mount points, and, unless the request
// is LISTALLDELETE (whose slots carry whole folder names), a request without a game name.
bool deleteSaveFolder(const std::string& folderName);

} // namespace kt2rt::utility

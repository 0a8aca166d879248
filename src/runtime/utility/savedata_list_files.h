#pragma once
// Enumerating save data into guest arrays: LIST writes the game's saves whose names match a
// pattern, FILES the files of one save sorted into secure, normal and system files. Both read
// the host copy of the request and list in ascending byte order of names. Emulation thread.

#include "psp_recomp.h"

namespace kt2rt::utility {

// LIST; its result is always 0, so it answers nothing.
void savedataList();

// FILES: 0, or kSavedataNoFileList, kSavedataBadParams, kSavedataRwNoData, kSavedataRwBroken.
u32 savedataFiles();

} // namespace kt2rt::utility

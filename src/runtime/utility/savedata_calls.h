#pragma once
// The save-data utility calls: sceUtilitySavedataInitStart takes the game's request block into the
// host copy, GetStatus reports the dialog status, the first Update in RUNNING runs the request's
// mode or drives its dialog, and ShutdownStart closes a finished request. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::utility {

// Checks and takes the request at address; 0 or a utility error. The status machine is left
// untouched on error.
u32 startSavedataRequest(u32 address);
// One Update of the active save-data dialog; 0 or kUtilityErrorBadStatus.
u32 savedataUpdate();
// Writes the copy back over the game's block (when it is still valid guest memory) and makes the
// dialog FINISHED.
void finishSavedata();
// ShutdownStart of the active save-data dialog; 0 or kUtilityErrorBadStatus.
u32 savedataShutdownStart();

} // namespace kt2rt::utility

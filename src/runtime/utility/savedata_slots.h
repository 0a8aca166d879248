#pragma once
// Which save slots the save-data dialog offers for its request: the request's own save, the
// names of its save-name list (with "<>" standing for every save of the game), or in
// LISTALLDELETE every folder of the save-data root. Works on the dialog's slot list and focus.
// Emulation thread only.

namespace kt2rt::utility {

// Rebuilds the dialog's slot list from the request copy.
void collectSaveSlots();
// Rebuilds the list and keeps the focus inside it (after a save or a delete).
void refreshSaveSlots();

} // namespace kt2rt::utility

#pragma once
// The save-data modes that run at once, without a dialog: the first update of such a request
// runs its operation and stores the result code in the request's result word; the request then
// ends. Emulation thread.

namespace kt2rt::utility {

// Runs the operation of the request's mode on the host copy. A mode without an operation here
// (the dialog modes among them) logs a warning and stores 0.
void runSavedataMode();

} // namespace kt2rt::utility

#pragma once
// The save-data half of the utility self test: it saves, loads, lists, sizes, erases and deletes
// the test saves KT2TEST000000 and KT2TEST000001 through the game-facing sceUtility handlers,
// plays the player in the list dialogs, and checks the request fields, the files on the memory
// stick and the dialog state after each step. A run that passes leaves no test save behind.
// Emulation thread only.

#include "psp_recomp.h"
#include "runtime/utility/self_test_toolkit.h"

namespace kt2rt::utility {

// Every case in order; a failed check is counted and the run goes on.
void savedataTests(const PspContext* context, Mem& mem);

} // namespace kt2rt::utility

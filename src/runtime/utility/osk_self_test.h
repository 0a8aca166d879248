#pragma once
// The keyboard half of the utility self test: one text field driven through the game-facing
// sceUtilityOsk handlers, the player's answer written into the dialog state between Updates, and
// the status steps, the cut to the field's limit and the field result checked. Emulation thread
// only.

#include "psp_recomp.h"
#include "runtime/utility/self_test_toolkit.h"

namespace kt2rt::utility {

void oskTests(const PspContext* context, Mem& mem);

} // namespace kt2rt::utility

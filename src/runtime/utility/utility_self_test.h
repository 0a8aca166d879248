#pragma once
// The utility self test: with KT2_UTIL_SELFTEST set, the game's first sceUtilityGetSystemParamInt
// first drives the save-data and on-screen-keyboard utilities through their own HLE handlers, as
// a game would, counting every check and logging the totals on "TEST". A value of "list",
// "confirm" or "osk" then opens that system dialog over the game, filled with the saves on the
// memory stick, for a look at its drawing; no game logic stands behind it, so the player's answer
// (Enter, Escape, a gamepad button) is logged and closes it. Emulation thread only; the game
// waits meanwhile.

#include "psp_recomp.h"

namespace kt2rt::utility {

// Runs the tests once per process, the first time it finds the variable set; returns at once
// otherwise. The caller's context is left as it was.
void utilitySelfTest(const PspContext* context);

// For tests: the test may run again (the counters keep what they hold).
void resetUtilitySelfTestForTesting();

} // namespace kt2rt::utility

#pragma once
// The font self test: with KT2_UTIL_SELFTEST set, the first two fonts the game opens are measured
// and a sample line is drawn with each through the font library's own handlers, once in the 8-bit
// and once in the 4-bit glyph format. Each drawing is written beside the log as a grey-scale PGM
// picture, and every check counts in the utility self tests' totals. Emulation thread only,
// inside the game's sceFontOpen; what the test finds never reaches the game.

#include "psp_recomp.h"

namespace kt2rt::utility {

// Runs the test on a font just opened for the first time in its slot, on a copy of the caller's
// context; returns at once when the variable is unset or two runs have been made.
void fontSelfTest(const PspContext* context, u32 fontHandle);

// For tests: the next first-opens run the test again (the counters keep what they hold).
void resetFontSelfTestForTesting();

} // namespace kt2rt::utility

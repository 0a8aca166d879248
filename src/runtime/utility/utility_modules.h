#pragma once
// The optional system modules a game loads through sceUtility before it uses their libraries, and
// the screenshot utility. Every such library is already served by the HLE tables, so loading only
// records which module ids count as loaded and checks their dependencies; the screenshot utility
// is a status machine that takes no picture. Emulation thread only.

namespace kt2rt::utility {

// For tests: no module loaded and the screenshot utility back to NONE.
void resetUtilityModulesForTesting();

} // namespace kt2rt::utility

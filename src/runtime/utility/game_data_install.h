#pragma once
// Game data that the game installs to the memory stick is served from the disc instead. At boot
// the installs made in earlier runs are found again. Emulation thread only.

namespace kt2rt::utility {

// Restores the redirects of earlier installs; once, after the disc is mounted and accepted and
// before any module is loaded.
void scanInstalledData();

} // namespace kt2rt::utility

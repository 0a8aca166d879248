#pragma once
// Game data that the game installs to the memory stick is served from the disc instead: an
// install creates the save folder with a PARAM.SFO and a marker file and registers a redirect,
// so the IO layer reads every file below that folder from PSP_GAME/INSDIR. At boot the installs
// made in earlier runs are found again by their markers. Emulation thread only.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

// The small status machine of the game-data install and screenshot utilities (statuses of
// DialogState). Deadlines are on dialogClockMicros.
struct TimedDialogStatus {
    u32 status = 0;
    u32 param = 0;    // guest address of the game's parameter record, taken at InitStart
    u64 deadline = 0; // when INIT becomes RUNNING or SHUTDOWN becomes NONE; 0 = none pending
};

// Done first by every call of such a utility: once the deadline has come, INIT becomes RUNNING
// and SHUTDOWN becomes NONE, and the deadline is cleared.
void promoteTimedStatus(TimedDialogStatus& s);
// InitStart: from NONE to INIT (RUNNING 50 ms later) with param; v0, 0x80110001 unless NONE.
u32 startTimedStatus(TimedDialogStatus& s, u32 param);
// To SHUTDOWN, NONE 50 ms later.
void shutDownTimedStatus(TimedDialogStatus& s);

// Writes value to the result word at param + 28, unless param is 0 or the word is not guest
// memory.
void setInstallResult(u32 param, u32 value);

// One install from the game's parameter record.
void installGameData(u32 param);
// The install's PARAM.SFO from (key, text) entries, with PARENTAL_LEVEL 1 added; replaced
// whole or not at all.
void writeInstallParamSfo(const std::filesystem::path& path,
                          const std::vector<std::pair<std::string, std::string>>& entries);

// Restores the redirects of earlier installs; once, after the disc is mounted and accepted and
// before any module is loaded.
void scanInstalledData();

// For tests: the install utility back to NONE.
void resetGameDataInstallForTesting();

} // namespace kt2rt::utility

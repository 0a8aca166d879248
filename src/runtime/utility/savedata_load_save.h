#pragma once
// Moving a save between the game's memory and its folder. Saves are plain files: the secure
// modes store and read the same bytes as the plain ones and only record the data file's name in
// SAVEDATA_FILE_LIST. Both operations work on the host copy of the request and answer a result
// code. Emulation thread.

#include <filesystem>
#include <string>

#include "psp_recomp.h"

namespace kt2rt::utility {

// AUTOLOAD and the dialog's load (readWriteCodes false), READDATA and READDATASECURE (true).
u32 savedataLoad(const std::string& saveName, bool readWriteCodes);

// AUTOSAVE, MAKEDATA(SECURE), WRITEDATA(SECURE) and the dialog's save.
u32 savedataSave(const std::string& saveName, bool secure);

// Copies <folder>/<fileName>, cut to the buffer, into the buffer of the file record at
// recordOffset of the request and sets the record's size; nothing when the record has no buffer
// or the file cannot be read.
void loadFileRecord(const std::filesystem::path& folder, const std::string& fileName,
                    u32 recordOffset);

} // namespace kt2rt::utility

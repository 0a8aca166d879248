// The runtime's one settings record, and the game's reads and writes of kt3recomp.ini.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/host/game_settings.h"

namespace kt2rt::host {

// Created with the defaults on first use; lives until the process ends. Emulation thread only:
// the record has no lock.
GameSettings& settings();

// Reads the file into the record and remembers what it read, so that a save writes only what the
// game changed. False when the file cannot be read (the record keeps its values).
bool loadSettings(const std::filesystem::path& path);

// Writes into the file as it stands now only the settings the game changed since it read the file
// or last saved it, so what the launcher saved meanwhile, the player's comments and unknown keys
// stay. On failure the file is as it was, the failure is logged with the file and the host's
// reason, error (when given) says why, and the next save tries the same changes again.
bool saveSettings(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace kt2rt::host

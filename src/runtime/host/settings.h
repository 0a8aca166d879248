// The runtime's one settings record.
#pragma once

#include "runtime/host/game_settings.h"

namespace kt2rt::host {

// Created with the defaults on first use; lives until the process ends. Emulation thread only:
// the record has no lock.
GameSettings& settings();

} // namespace kt2rt::host

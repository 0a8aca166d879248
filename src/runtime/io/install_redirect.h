#pragma once
// Game data the game believes it installed to the memory stick, served from the disc instead:
// a save folder prefix maps to a disc folder. The game-data install code registers the prefixes
// (at boot for earlier installs, and when the game installs). Emulation thread only.

#include <string>
#include <vector>

#include "recompiler/iso_image.h"
#include "runtime/io/io_path.h"

namespace kt2rt::io {

struct InstallRedirect {
    std::string msPrefix;   // upper case, "MS0:/..." without a trailing "/"
    std::string discPrefix; // upper case, a disc path without device
};

// The first registration of a prefix wins; case and trailing slashes do not make it another.
void addInstallRedirect(const std::string& msPrefix, const std::string& discPrefix);

// The disc entry that stands in for a memory-stick path below a redirected prefix (never the
// prefix folder itself), from the first redirect whose target the disc holds; null when none.
const IsoEntry* findRedirect(const IoPath& path);

// In registration order.
const std::vector<InstallRedirect>& installRedirects();

} // namespace kt2rt::io

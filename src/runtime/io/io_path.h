#pragma once
// PSP device paths ("disc0:/PSP_GAME/USRDIR", "ms0:/PSP/SAVEDATA", "data/file.bin") brought to
// one form: an upper-case device after aliasing and the path's components. Emulation thread only.

#include <string>

#include "psp_recomp.h"

namespace kt2rt::io {

struct IoPath {
    std::string device; // upper case, no colon, after aliasing ("DISC0", "MS0", "HOST0", ...)
    std::string path;   // components joined with "/", no leading or trailing "/"; "" = root
};

// Backslashes count as "/"; a path without ":" is taken relative to the current directory; ".."
// never climbs above the device root.
IoPath normalizePath(const std::string& guestPath);

inline constexpr const char* kInitialCurrentDir = "disc0:/PSP_GAME/USRDIR";

// The current directory, stored exactly as given (initially kInitialCurrentDir).
void setCurrentDir(const std::string& dir);
const std::string& currentDir();

// The game's change of directory: a path with a device is stored as given; one without is
// resolved against the current directory, as a relative file name is, and stored in normal form
// ("DISC0:/PSP_GAME/USRDIR/data"), so the device stays and ".." cannot pile up.
void changeCurrentDir(const std::string& dir);

// A raw sector range "...sce_lbn<lbn>_size<size>..." (any case; numbers in C notation: 0x hex,
// leading 0 octal, else decimal). False when the path names none.
bool parseLbnPath(const std::string& path, u64* lbn, u64* size);

} // namespace kt2rt::io

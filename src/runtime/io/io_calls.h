#pragma once
// Helpers the IoFileMgrForUser handlers share.

#include <initializer_list>
#include <optional>
#include <string>

#include "psp_recomp.h"

namespace kt2rt::io {

// A path argument: at most 1024 bytes of guest text; nullopt when it does not lie in guest memory
// (the call answers kErrBadAddress).
std::optional<std::string> guestPathArg(u32 address);

// Stores consecutive u32 words at address; false, with nothing written, when they do not all lie
// in guest memory.
bool writeGuestWords(u32 address, std::initializer_list<u32> words);

} // namespace kt2rt::io

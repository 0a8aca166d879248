// The 64-bit content hash of guest byte ranges: the texture cache, the CLUT loader, render targets
// and presentation use it to notice changed memory. Its values matter only within one run.
#pragma once

#include <cstdint>

#include "psp_recomp.h"

namespace kt2rt::gpu {

// Hash of length bytes at data (any alignment); an empty range has a fixed value of its own.
u64 hashBytes(const u8* data, u64 length);

} // namespace kt2rt::gpu

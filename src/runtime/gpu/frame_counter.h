#pragma once
// The count of presented frames, advanced once per vblank frame by the presentation. Caches,
// dumps, statistics and the list trace measure time in it. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::gpu {

inline u64 frameCounter = 0;

} // namespace kt2rt::gpu

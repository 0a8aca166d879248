// The sceAtrac3plus library: six ids, each owning one AtracContext.
#pragma once

#include "psp_recomp.h"
#include "runtime/media/atrac_context.h"

namespace kt2rt::media {

inline constexpr u32 kAtracIds = 6;

// The context behind an id, or null; for tests.
const AtracContext* atracContextForTesting(u32 id);
// Releases every id.
void resetAtracForTesting();

} // namespace kt2rt::media

#pragma once

#include "psp_recomp.h"
// Test hooks of the GE: the list queue as at load, the render-state switches read again, and the
// number of commands after which a list counts as a runaway.

namespace kt2rt::gpu {

// Every slot, callback slot and queue flag as at load.
void resetGeQueueForTesting();

// KT2_DEBUG_NO_ZTEST is read again at the next draw state.
void rereadRenderSwitchesForTesting();

// One execute stops as a runaway after this many commands; 0 puts back the usual 50,000,000.
void setRunawayLimitForTesting(u64 commands);

} // namespace kt2rt::gpu

#pragma once
// Test hooks of the GE: the list queue as at load, and the render-state switches read again.

namespace kt2rt::gpu {

// Every slot, callback slot and queue flag as at load.
void resetGeQueueForTesting();

// KT2_DEBUG_NO_ZTEST is read again at the next draw state.
void rereadRenderSwitchesForTesting();

} // namespace kt2rt::gpu

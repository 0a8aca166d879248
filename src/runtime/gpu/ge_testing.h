#pragma once
// Test hook of the list queue: every slot, callback slot and queue flag as at load.

namespace kt2rt::gpu {

void resetGeQueueForTesting();

} // namespace kt2rt::gpu

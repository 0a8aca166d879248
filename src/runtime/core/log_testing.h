// Test hooks of the log: hold its write lock the way a stalled writer would.
#pragma once

namespace kt2rt {

void lockLogForTesting();
void unlockLogForTesting();

} // namespace kt2rt

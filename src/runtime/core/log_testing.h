// Test hook of the log: hold its write lock the way a stalled writer would (the test ends with it
// held).
#pragma once

namespace kt2rt {

void lockLogForTesting();

} // namespace kt2rt

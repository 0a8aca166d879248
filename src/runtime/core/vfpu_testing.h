// Test hooks of the VFPU: forget the process-wide report counters.
#pragma once

namespace kt2rt {

void resetVfpuReportsForTesting();
void resetMatrixWarningsForTesting();

} // namespace kt2rt

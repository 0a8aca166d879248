// Test hooks of the VFPU: forget or set the process-wide report counters.
#pragma once

namespace kt2rt {

void resetVfpuReportsForTesting();
void setVfpuReportCountForTesting(unsigned count);
void resetMatrixWarningsForTesting();

} // namespace kt2rt

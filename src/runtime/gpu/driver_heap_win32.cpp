#include "runtime/gpu/driver_heap.h"

namespace kt2rt::gpu {

// The thresholds are glibc's; there is nothing to set here.
void retainFreedHeap() {}

} // namespace kt2rt::gpu

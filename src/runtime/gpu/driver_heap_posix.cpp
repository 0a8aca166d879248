#include "runtime/gpu/driver_heap.h"

#include <cstdlib> // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kt2rt::gpu {

void retainFreedHeap() {
#if defined(__GLIBC__)
    // glibc trims the heap top above 128 KiB free and gives blocks from 128 KiB up their own
    // mappings, unmapped at free. Fixed thresholds keep up to 64 MiB free at the top and take
    // blocks below 32 MiB (a frame's vertex storage) from the heap.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

} // namespace kt2rt::gpu

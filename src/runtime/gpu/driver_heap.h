#pragma once
// How the process heap treats the memory the GL driver frees. A software rasteriser such as
// Mesa's llvmpipe takes new storage for the vertices of every draw and frees it once the frame is
// rasterised; a C library that hands freed heap straight back to the system then faults every
// page in again, zeroed, the next frame, which cost more than the draws themselves.

namespace kt2rt::gpu {

// Keeps freed heap memory (up to a bound) for the next allocations instead of returning it at
// every free; once, at draw-path start. Where the C library needs no asking it does nothing.
void retainFreedHeap();

} // namespace kt2rt::gpu

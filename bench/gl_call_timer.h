// What of a benchmark's time its own thread spends inside OpenGL: every GL call it makes through
// the runtime's entry-point table, and the GL 1.1 calls of the draw path, are timed; the draws and
// buffer uploads can be skipped while everything else still runs. Splits a figure into our code
// and the driver's (with llvmpipe, vertex processing and binning run inside glDrawArrays on the
// calling thread). Linux only: the GL 1.1 calls are taken over by name.
#pragma once

#include <cstdint>

namespace kt3bench {

// Wraps the entry-point table; call once, after it was loaded.
void installGlCallTimer();
// Clears the sums.
void resetGlCallTime();
// Wall seconds inside GL calls since the last reset, and the number of calls.
double glCallSeconds();
std::uint64_t glCallCount();
// Of those, the seconds inside glDrawArrays, and inside glBufferData.
double glDrawSeconds();
double glUploadSeconds();
// While set, glDrawArrays and glBufferData return at once and draw or upload nothing.
void skipGlDraws(bool skip);
// CPU seconds of the calling thread so far.
double threadCpuSeconds();

} // namespace kt3bench

#pragma once
// The renderer's counters and timers, summed between two statistics lines and zeroed after each.
// Every part of the renderer adds its own; the statistics line of the frame hook reads them.
// Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::gpu {

struct GpuStats {
    u32 prims = 0;     // primitive commands
    u32 verts = 0;     // vertices of primitive commands
    u32 batches = 0;   // batch flushes that drew
    u32 tex = 0;       // texture lookups
    u32 uploads = 0;   // texture uploads
    u32 fbsw = 0;      // switches of the current render target
    u32 xfers = 0;     // block transfers
    u32 lists = 0;     // normal enqueues
    u32 done = 0;      // finished lists
    u32 reentered = 0; // queue runs started while one was running
    u32 deferred = 0;  // GE handler calls put off
    u64 cpuGeUs = 0;   // time inside queue runs
    u64 presentUs = 0; // time inside presentation
    u64 cbUs = 0;      // time inside guest GE handlers
    u64 texUs = 0;     // texture lookups in the draw set-up
    u64 fbUs = 0;      // render-target binds in the draw set-up
    u64 vtxUs = 0;     // vertex work of the primitive drawer
};

inline GpuStats gpuStats;

} // namespace kt2rt::gpu

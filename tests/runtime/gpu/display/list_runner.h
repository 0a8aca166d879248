#pragma once
// Runs the display list at a guest address to its end with the installed draw backend and draws
// the batch, as the list queue would for a list enqueued without a stall address.

#include "runtime/gpu/display_list.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/ge_queue.h"

namespace kt2test {

// False when the list did not end with FINISH and END.
inline bool runListAt(u32 address) {
    ++kt2rt::gpu::geGeneration; // as an enqueue does
    kt2rt::gpu::DisplayList list;
    list.pc = address;
    list.state = kt2rt::gpu::kListRunning;
    kt2rt::gpu::PendingCallback callback;
    const bool finished = list.execute(callback) == kt2rt::gpu::kExecFinished;
    kt2rt::gpu::flushBatch();
    return finished;
}

} // namespace kt2test

#pragma once
// One display-list slot and the interpreter that runs it. A list is a run of 32-bit command
// words in guest memory (command number in bits 24-31, argument in bits 0-23); execute runs them
// from pc until the list stalls, ends, wants a signal handler, pauses or fails, and the queue
// (ge_queue.h) decides what follows. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::gpu {

enum ListState : s32 {
    kListFree = 0,
    kListQueued = 1,
    kListRunning = 2,
    kListDone = 3,
    kListPaused = 4,
};

// What execute returns.
enum ExecuteResult : s32 {
    kExecStalled = 0,
    kExecFinished = 1,
    kExecPausedByFinish = 2,
    kExecError = 3,
    kExecSignal = 4,
};

inline constexpr int kCallStackDepth = 32;

// A return frame of CALL (savedBase 0) or of a signal call (the BASE word | 0x10000000).
struct CallFrame {
    u32 returnPc;
    u32 savedOffset;
    u32 savedBase;
};

// A guest GE handler call: made at once, or kept until it can be made.
struct PendingCallback {
    s32 callbackId = -1;
    u8 finish = 0; // 1 finish handler, 0 signal handler
    u32 value = 0; // low 16 bits of the SIGNAL or FINISH word
    u32 pc = 0;    // address of the END that asked for it

    // Calls the guest handler of the callback slot (nothing when the slot or function is unset).
    void run() const;
};

struct DisplayList {
    s32 index = 0;
    s32 state = kListFree;
    u32 start = 0; // list start (& 0x0FFFFFFF); the pc at which a running list was broken
    u32 pc = 0;
    u32 stall = 0; // 0 = none
    s32 callbackId = -1;
    CallFrame callStack[kCallStackDepth] = {};
    s32 depth = 0;
    u32 savedOffset = 0;    // the OFFSET register between runs
    u32 contextAddress = 0; // where the GE state is saved while the list runs; 0 = nowhere
    s32 signalBehaviour = 0;
    u8 contextSaved = 0;
    u8 broken = 0;
    u8 bboxResult = 0;

    // Runs from pc; the caller loads the global OFFSET from savedOffset before and stores it back
    // after. With results 1, 2 and 4, out names the handler call that the list asks for.
    s32 execute(PendingCallback& out);

    // Retires the list: restores the saved GE state, marks it done and takes it off the queue.
    void complete();
};

} // namespace kt2rt::gpu

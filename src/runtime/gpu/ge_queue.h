#pragma once
// The GE's 64 display-list slots, the queue of lists, the 16 GE callback slots with the handler
// calls that had to wait, and the saved-context format. There is no GE thread: a list runs on
// the emulation thread inside the library call that makes it runnable (or when deferred handler
// calls are drained), so a complete list has been drawn when its enqueue returns; the syncs only
// block while a list is stalled or paused.
//
// Re-entrancy comes only through guest handlers, which may call any GE function: a queue run
// started inside another is a counted no-op, waits are refused inside handlers and while the
// queue runs, and at most four handlers nest. Emulation thread only.

#include "psp_recomp.h"
#include "runtime/gpu/display_list.h"

namespace kt2rt::gpu {

inline constexpr int kListSlots = 64;
inline constexpr int kGeCallbackSlots = 16;
inline constexpr u32 kListIdXor = 0x35000000;

// Error codes of the GE library.
inline constexpr u32 kGeErrorNotFound = 0x80000100;     // no such list
inline constexpr u32 kGeErrorInvalidIndex = 0x80000102; // command or matrix out of range
inline constexpr u32 kGeErrorInvalidPointer = 0x80000103;
inline constexpr u32 kGeErrorInvalidMode = 0x80000107;
inline constexpr u32 kGeErrorBusy = 0x80000021;
inline constexpr u32 kGeErrorNoSlot = 0x80000022;
inline constexpr u32 kGeErrorAlreadyState = 0x80000020;
inline constexpr u32 kGeErrorInvalidState = 0x80000004;
inline constexpr u32 kGeErrorHeadNotPaused = 0x800001FE;
inline constexpr u32 kGeErrorWaitInHandler = 0x80020064; // the kernel's "illegal context"

// Bumped at every enqueue, stall update, guest handler call and vblank frame; the texture cache
// rechecks a texture's bytes at most once per value.
inline u32 geGeneration = 1;

// One GE callback slot (sceGeSetCallback).
struct GeCallback {
    u8 used = 0;
    u32 signalFunction = 0;
    u32 signalArgument = 0;
    u32 finishFunction = 0;
    u32 finishArgument = 0;
};

// The saved GE state in guest memory: registers, then the matrices as the GE state holds them.
struct GeContext {
    u32 registers[256];
    u32 world[12];
    u32 view[12];
    u32 projection[16];
    u32 texgen[12];
    u32 bones[96];
    u32 magic;
};
inline constexpr u32 kGeContextMagic = 0x4B543247; // "KT2G" as a big-endian word
inline constexpr u32 kGeContextSize = 1620;
static_assert(sizeof(GeContext) == kGeContextSize);
// A list's context buffer must have this much valid memory behind it.
inline constexpr u32 kListContextSpan = 2048;

// Operations behind the sceGe_user calls; results are list ids, 0 or GE error codes.
s32 listEnqueue(u32 list, u32 stall, u32 callbackId, u32 option, bool head);
s32 updateStallAddr(u32 id, u32 stall);
s32 drawSync(u32 mode);
s32 listSync(u32 id, u32 mode);
s32 geBreak(u32 mode);
s32 geContinue();
s32 setCallback(u32 address);
void unsetCallback(u32 id);
u32 getCmd(u32 command);
s32 getMtx(u32 which, u32 address);
s32 saveContext(u32 address);
s32 restoreContext(u32 address);
void storeGeContext(GeContext* context);
void loadGeContext(const GeContext* context);

// Runs the queue until it stalls, pauses or empties.
void runListQueue();
// Runs the handler calls that had to wait (while interrupts are enabled), then the queue.
void drainGeCallbacks();
// Calls a list's handler now, or defers it while interrupts are off, handlers nest four deep
// or older calls wait. A negative id does nothing.
void queueGeCallback(s32 callbackId, bool finish, u32 value, u32 pc);

// gp and sp of the caller of a library call that may lead to a handler call; handlers run with
// that gp, and below that sp when it lies on the interrupt stack.
void recordGeCaller(u32 gp, u32 sp);

// From this frame on, the next lists to start are traced on "GETRACE".
void setTraceStartFrame(u64 frame);

// Renderer start: reads KT2_GE_TRACE and KT2_GE_LOG, builds the dirty table, resets the state.
void initGe();

// Slot access for the self test and tests; slot must be 0..63.
DisplayList& displayListSlot(int slot);
const GeCallback& geCallbackSlot(int slot);
DisplayList* currentDisplayList();

} // namespace kt2rt::gpu

/*
 * Runs guest display lists synchronously on the calling thread and gives their signal and finish
 * handlers a guest stack to run on. listEnqueue claims a slot and, unless the list goes to the
 * head, calls runListQueue, which executes the front list until it stalls, pauses or ends;
 * updateStallAddr and geContinue get it moving again. They all share the one queue object, whose
 * running flag turns nested runs into no-ops. Handler calls that cannot run at once wait in
 * pending, and the enqueue, stall, sync and continue calls drain it first, so old handlers come
 * before new work.
 */
#include "runtime/gpu/ge_queue.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "runtime/core/clock.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/ge_testing.h"
#include "runtime/gpu/gpu_stats.h"
#include "runtime/kernel/interrupts.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::gpu {
namespace {

constexpr u32 kAddressMask = 0x0FFFFFFF;
constexpr u32 kGeSyncWait = static_cast<u32>(kernel::WaitType::GeSync);
constexpr int kMaxHandlerNesting = 4;
constexpr u32 kHandlerStackStep = 0x4000;
// A caller whose sp lies this close below the interrupt stack's top runs on that stack (an
// interrupt handler or another GE handler), and a handler started from it goes below its frames.
constexpr u32 kInterruptStackSpan = 0x00100000;
constexpr u32 kCallerRedZone = 0x100;
// As a start frame this means no tracing, since no real frame count reaches it.
constexpr u64 kNever = ~0ull;

struct Queue {
    Queue() { reset(); }

    // Each index is written back after its slot is overwritten, because listId and complete
    // identify a list by it.
    void reset() {
        for (int i = 0; i < kListSlots; ++i) {
            lists[i] = DisplayList{};
            lists[i].index = i;
        }
        for (GeCallback& cb : callbacks) cb = GeCallback{};
        order.clear();
        pending.clear();
        current = nullptr;
        nextSlot = 0;
        running = false;
        deferredResume = false;
        nesting = 0;
        gp = 0;
        sp = 0;
    }

    DisplayList lists[kListSlots];
    std::deque<int> order; // slot indices; the front runs
    // Points into lists. It stays set while a list is stalled or paused, so geBreak and geContinue
    // can find that list after runListQueue has returned.
    DisplayList* current = nullptr;
    int nextSlot = 0;
    bool running = false;
    // Set when geBreak stops a running list from inside a handler or with interrupts off;
    // geContinue then requeues the list instead of marking it running.
    bool deferredResume = false;
    int nesting = 0; // guest handlers executing now
    u32 gp = 0;
    u32 sp = 0;
    GeCallback callbacks[kGeCallbackSlots];
    // Handler calls in the order they were raised, run from the front.
    std::deque<PendingCallback> pending;
};

Queue queue;

bool geLog = false;
u64 traceStartFrame = kNever;
// Lists still to trace after the first; read from KT2_GE_TRACE_LISTS at the first traced end.
int traceListsLeft = -1;

// The caller has checked the range; memcpy lets the guest address have any alignment.
u32 readWord(u32 address) {
    u32 w;
    std::memcpy(&w, guestPointer(address), 4);
    return w;
}

void writeWord(u32 address, u32 w) { std::memcpy(guestPointer(address), &w, 4); }

// A guest record: non-empty and whole inside one region.
bool validRange(u32 address, u32 size) { return size != 0 && isValidGuestRange(address, size); }

// Gives 0 for an unset variable and for text that does not begin with a digit, such as "-1";
// trailing text is ignored, so "12x" gives 12.
u64 readDecimal(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !std::isdigit(static_cast<unsigned char>(v[0]))) return 0;
    return std::strtoull(v, nullptr, 10);
}

// drawSync and listSync block on the same wait type and id, so this one wake serves both.
void wakeSyncWaiters() { kernel::wakeWaiters(kGeSyncWait, 0, 0, true); }

// A stalled list is still in the running state, so it counts as unfinished, like a queued or
// paused one.
bool freeOrDone(const DisplayList& l) { return l.state == kListFree || l.state == kListDone; }

bool queueIdle() {
    for (int slot : queue.order)
        if (!freeOrDone(queue.lists[slot])) return false;
    return true;
}

// The XOR undoes itself: slot 5 becomes 0x35000005, and the same XOR gives 5 again. An id without
// that prefix decodes to 64 or more and is refused.
s32 listId(const DisplayList& l) {
    return static_cast<s32>(static_cast<u32>(l.index) ^ kListIdXor);
}

// The end of a traced list decides whether the next list to start is traced too.
void endTrace() {
    geState().traceActive = false;
    if (traceListsLeft < 0) {
        u64 lists = readDecimal("KT2_GE_TRACE_LISTS");
        // The first list has already been traced, so a setting of 3 leaves 2; the clamp keeps the
        // count within int.
        traceListsLeft = lists > 1 ? static_cast<int>(std::min<u64>(lists - 1, 1u << 30)) : 0;
    }
    if (traceListsLeft > 0) {
        --traceListsLeft;
        // Lets the next list to start pass the frame test in runListQueue, even within this frame.
        traceStartFrame = frameCounter;
    } else {
        traceStartFrame = kNever;
    }
}

void saveContextTo(u32 address) {
    GeContext context;
    storeGeContext(&context);
    std::memcpy(guestPointer(address), &context, sizeof context);
}

// A record without the right magic leaves the GE state as it was, because loadGeContext checks it.
void loadContextFrom(u32 address) {
    GeContext context;
    std::memcpy(&context, guestPointer(address), sizeof context);
    loadGeContext(&context);
}

// Blocks the current thread on the GE sync wait until done holds.
template <class Done>
void waitUntil(const char* what, Done done) {
    if (geLog)
        logMessage(kLogInfo, "GELOG", "f%llu %s waits", (unsigned long long)frameCounter, what);
    kernel::currentThread()->waitPredicate = done;
    kernel::waitWithGuestTimeout(kGeSyncWait, 0, 0, false);
    if (geLog)
        logMessage(kLogInfo, "GELOG", "f%llu %s done", (unsigned long long)frameCounter, what);
}

} // namespace

// The slot is looked up when the call runs, not when it was raised, so a handler removed in the
// meantime is skipped.
void PendingCallback::run() const {
    if (geLog) {
        logMessage(kLogInfo, "GELOG", "f%llu %s handler token %x", (unsigned long long)frameCounter,
                   finish ? "finish" : "signal", value);
    }
    if (callbackId < 0 || callbackId >= kGeCallbackSlots) return;
    const GeCallback& cb = queue.callbacks[callbackId];
    if (!cb.used) return;
    u32 function = finish ? cb.finishFunction : cb.signalFunction;
    u32 argument = finish ? cb.finishArgument : cb.signalArgument;
    if (function == 0) return;

    // What has been batched must be drawn before guest code can change the memory it came from.
    drawBackend().flushBatch();
    ++queue.nesting;
    u64 started = nowMicros();
    const u32 top = kernel::interruptStackTop();
    // nesting already counts this call, so the first handler starts at top - 0x8000 and a second
    // one inside it at top - 0xC000.
    u32 sp = top - kHandlerStackStep * static_cast<u32>(1 + queue.nesting);
    // Comparing with top first keeps the unsigned subtraction from wrapping. A caller at top -
    // 0x10000 gives top - 0x10100, which is below the first handler's usual top - 0x8000 and so
    // replaces it.
    if (queue.sp <= top && top - queue.sp < kInterruptStackSpan) {
        u32 belowCaller = (queue.sp - kCallerRedZone) & ~15u;
        if (belowCaller < sp) sp = belowCaller;
    }
    callGuest(function, sp, queue.gp, {value, argument, pc + 4});
    --queue.nesting;
    gpuStats.cbUs += nowMicros() - started;
    // The handler may have rewritten texture memory, so cached textures have to be checked again.
    ++geGeneration;
}

// Retires a list. runListQueue sets contextSaved even for a list without a context buffer, so the
// address is tested as well before anything is loaded.
void DisplayList::complete() {
    if (contextSaved && contextAddress != 0 && isValidGuestAddress(contextAddress)) {
        loadContextFrom(contextAddress);
        contextSaved = 0;
    }
    state = kListDone;
    // Searches the whole order instead of popping the front, because a handler may have changed
    // the queue meanwhile.
    for (auto it = queue.order.begin(); it != queue.order.end(); ++it) {
        if (*it == index) {
            queue.order.erase(it);
            break;
        }
    }
    if (queue.current == this) queue.current = nullptr;
}

void recordGeCaller(u32 gp, u32 sp) {
    queue.gp = gp;
    queue.sp = sp;
}

void queueGeCallback(s32 callbackId, bool finish, u32 value, u32 pc) {
    if (callbackId < 0) return;
    PendingCallback call{callbackId, static_cast<u8>(finish ? 1 : 0), value, pc};
    // A call also waits when older ones are pending, otherwise it would overtake them.
    if (kernel::interruptsEnabled() && queue.nesting < kMaxHandlerNesting &&
        queue.pending.empty()) {
        call.run();
        return;
    }
    queue.pending.push_back(call);
    ++gpuStats.deferred;
}

void drainGeCallbacks() {
    // Inside a handler nothing is drained; the calls stay queued for a later drain outside it.
    if (queue.nesting > 0 || queue.pending.empty()) return;
    int ran = 0;
    // Interrupts are tested again each round, since the handler just run may have disabled them.
    while (kernel::interruptsEnabled() && !queue.pending.empty()) {
        // Copied and popped before it runs, because the handler can add to pending or have geBreak
        // clear it.
        PendingCallback call = queue.pending.front();
        queue.pending.pop_front();
        call.run();
        ++ran;
    }
    // The handlers may have enqueued or resumed lists; if the queue is already running, this only
    // counts a re-entry.
    if (ran > 0) runListQueue();
}

void runListQueue() {
    if (queue.running) {
        ++gpuStats.reentered;
        return;
    }
    queue.running = true;
    u64 started = nowMicros();
    GeState& s = geState();

    // The front is read afresh on each pass, because handlers called below can enqueue, break or
    // pause lists.
    while (!queue.order.empty()) {
        DisplayList& l = queue.lists[queue.order.front()];
        // A paused list holds back everything behind it until geContinue.
        if (l.state == kListPaused) break;
        if (freeOrDone(l)) {
            queue.order.pop_front();
            continue;
        }
        queue.current = &l;
        // Saved only at the first start. A list resumed after a stall or signal has contextSaved
        // set and keeps the copy from before it began.
        if (!l.contextSaved && l.contextAddress != 0 && isValidGuestAddress(l.contextAddress))
            saveContextTo(l.contextAddress);
        // Each list has its own offset, swapped in here and stored again after execute, so lists
        // do not disturb each other's.
        s.offset = l.savedOffset;
        l.contextSaved = 1;
        l.broken = 0;
        l.state = kListRunning;
        // Tracing stays on across a stall, so a resumed list does not log a second heading.
        if (frameCounter >= traceStartFrame && !s.traceActive) {
            s.traceActive = true;
            logMessage(kLogInfo, "GETRACE", "---- list %d at frame %llu", l.index,
                       (unsigned long long)frameCounter);
        }

        PendingCallback out;
        s32 result = l.execute(out);
        l.savedOffset = s.offset;

        // The list stays at the front in the running state, and a later updateStallAddr runs it on
        // from there.
        if (result == kExecStalled) break;
        if (result == kExecSignal) {
            queueGeCallback(out.callbackId, false, out.value, out.pc);
            // Skipped if the handler paused the list: geBreak has then set signalBehaviour itself,
            // and the next pass stops at the paused list.
            if (l.state == kListRunning && l.signalBehaviour == 1) l.signalBehaviour = 0;
            continue;
        }
        if (result == kExecPausedByFinish) {
            // Marked paused before the handler is called, so the handler already sees that state.
            l.state = kListPaused;
            l.signalBehaviour = 1;
            queueGeCallback(out.callbackId, false, out.value, out.pc);
            break;
        }
        if (result == kExecFinished) {
            if (s.traceActive) endTrace();
            drawBackend().flushBatch();
            ++gpuStats.done;
            // Done before the handler runs, so the handler can enqueue the same address without
            // getting kGeErrorBusy. The saved context is restored only afterwards, in complete.
            l.state = kListDone;
            queueGeCallback(out.callbackId, true, out.value, out.pc);
        }
        // A result other than those handled above also ends here: the list is retired without a
        // finish handler call.
        l.complete();
        wakeSyncWaiters();
    }

    if (queue.order.empty()) queue.current = nullptr;
    queue.running = false;
    // Includes the time of handlers called directly from the loop, which cbUs counts too.
    gpuStats.cpuGeUs += nowMicros() - started;
    wakeSyncWaiters();
}

s32 listEnqueue(u32 list, u32 stall, u32 callbackId, u32 option, bool head) {
    if (geLog) {
        logMessage(kLogInfo, "GELOG", "f%llu enqueue %08x stall %08x cb %d head %d",
                   (unsigned long long)frameCounter, list, stall, static_cast<s32>(callbackId),
                   head ? 1 : 0);
    }
    ++geGeneration;
    drainGeCallbacks();
    // One test covers both addresses: a low bit set in either survives the OR. A stall address of
    // 0 passes.
    if (((list | stall) & 3) != 0 || !isValidGuestAddress(list)) return kGeErrorInvalidPointer;

    u32 contextAddress = 0;
    // The first word of the option record is its size, and the context pointer is read only if at
    // least 8 bytes are declared. An unusable pointer is not an error; the list then runs without
    // saving the context.
    if (option != 0 && validRange(option, 8) && readWord(option) >= 8) {
        u32 c = readWord(option + 4);
        if (c != 0 && validRange(c, kListContextSpan)) contextAddress = c & kAddressMask;
    }

    // Dropping the top four bits makes 0x48A00000 and 0x08A00000 the same list for the duplicate
    // check.
    list &= kAddressMask;
    for (int slot : queue.order) {
        const DisplayList& l = queue.lists[slot];
        if (!freeOrDone(l) && l.start == list) {
            logMessage(kLogWarning, "GE", "enqueue: list %08x already queued", list);
            return kGeErrorBusy;
        }
    }
    // Checked before a slot is claimed, so that a done slot keeps its state.
    if (head && queue.current && queue.current->state != kListPaused) return kGeErrorHeadNotPaused;

    // Searches round from nextSlot for a free slot and falls back to the first done one, so ids of
    // finished lists stay valid as long as possible.
    int chosen = -1;
    int firstDone = -1;
    for (int i = 0; i < kListSlots; ++i) {
        int slot = (queue.nextSlot + i) % kListSlots;
        if (queue.lists[slot].state == kListFree) {
            chosen = slot;
            break;
        }
        if (firstDone < 0 && queue.lists[slot].state == kListDone) firstDone = slot;
    }
    if (chosen < 0) chosen = firstDone;
    if (chosen < 0) {
        logMessage(kLogError, "GE", "no free display list slot");
        return kGeErrorNoSlot;
    }
    // May become 64; the modulo in the search brings it back to 0.
    queue.nextSlot = chosen + 1;

    DisplayList& l = queue.lists[chosen];
    l = DisplayList{};
    l.index = chosen;
    l.start = l.pc = list;
    l.stall = stall & kAddressMask;
    // Ids of 16 and above, 0xFFFFFFFF included, become -1, which queueGeCallback ignores.
    l.callbackId =
        callbackId < static_cast<u32>(kGeCallbackSlots) ? static_cast<s32>(callbackId) : -1;
    l.contextAddress = contextAddress;
    l.bboxResult = 1;

    // A head list goes in front of the paused one, which returns to queued. It starts out paused
    // itself and runs only after geContinue.
    if (head) {
        if (queue.current) {
            queue.current->state = kListQueued;
            queue.current->signalBehaviour = 0;
        }
        l.state = kListPaused;
        queue.current = &l;
        queue.order.push_front(chosen);
    } else {
        l.state = kListQueued;
        queue.order.push_back(chosen);
        ++gpuStats.lists;
        runListQueue();
    }
    return listId(l);
}

s32 updateStallAddr(u32 id, u32 stall) {
    ++geGeneration;
    drainGeCallbacks();
    u32 slot = id ^ kListIdXor;
    if (slot >= static_cast<u32>(kListSlots) || queue.lists[slot].state == kListFree)
        return kGeErrorNotFound;
    DisplayList& l = queue.lists[slot];
    if (l.state == kListDone) return kGeErrorAlreadyState;
    // Also clears the two low bits, so an unaligned stall is rounded down here, while listEnqueue
    // refuses it.
    l.stall = stall & 0x0FFFFFFC;
    runListQueue();
    return 0;
}

s32 drawSync(u32 mode) {
    drainGeCallbacks();
    if (mode > 1) return kGeErrorInvalidMode;
    if (mode == 1) {
        // Polling reports on the first list not yet done: 2 while it has work left, 3 when it
        // stands at its stall address, 0 when there is none.
        for (int slot : queue.order) {
            const DisplayList& l = queue.lists[slot];
            if (l.state == kListDone) continue;
            if (l.state == kListQueued) return 2;
            return 2 + (l.pc == l.stall ? 1 : 0);
        }
        return 0;
    }
    drawBackend().flushBatch();
    if (!queueIdle() && kernel::currentThread()) {
        // A wait here could not end, since the queue cannot advance until the handler or the run
        // that led here returns.
        if (queue.nesting > 0 || queue.running) return kGeErrorWaitInHandler;
        waitUntil("drawSync", [] { return queueIdle(); });
    }
    // After a full sync the finished slots are given back, and polling their ids yields
    // kGeErrorNotFound.
    for (DisplayList& l : queue.lists)
        if (l.state == kListDone) l.state = kListFree;
    return 0;
}

s32 listSync(u32 id, u32 mode) {
    drainGeCallbacks();
    u32 slot = id ^ kListIdXor;
    if (slot >= static_cast<u32>(kListSlots)) return kGeErrorNotFound;
    if (mode > 1) return kGeErrorInvalidMode;
    DisplayList& l = queue.lists[slot];
    if (mode == 1) {
        switch (l.state) {
        case kListQueued:
            // A broken list that geContinue has requeued still reads as paused until runListQueue
            // starts it again.
            return l.broken ? 4 : 1;
        case kListRunning:
            return 2 + (l.pc == l.stall ? 1 : 0);
        case kListDone:
            return 0;
        case kListPaused:
            return 4;
        default:
            return kGeErrorNotFound;
        }
    }
    // A free slot counts as finished here, although polling the same id gives kGeErrorNotFound.
    if (freeOrDone(l) || !kernel::currentThread()) return 0;
    if (queue.nesting > 0 || queue.running) return kGeErrorWaitInHandler;
    drawBackend().flushBatch();
    // The reference stays valid during the wait because the slots live in the static queue.
    waitUntil("listSync", [&l] { return freeOrDone(l); });
    return 0;
}

s32 geBreak(u32 mode) {
    if (mode > 1) return kGeErrorInvalidMode;
    if (!queue.current) return kGeErrorAlreadyState;
    drawBackend().flushBatch();
    // Mode 1 drops every list and every deferred handler call; the registered callback slots stay.
    // Waiters are woken because freed lists meet their conditions.
    if (mode == 1) {
        queue.order.clear();
        for (DisplayList& l : queue.lists) {
            l.state = kListFree;
            l.signalBehaviour = 0;
        }
        queue.pending.clear();
        queue.nextSlot = 0;
        queue.current = nullptr;
        wakeSyncWaiters();
        return 0;
    }
    DisplayList& l = *queue.current;
    switch (l.state) {
    case kListPaused:
        return kGeErrorAlreadyState;
    case kListQueued:
        l.state = kListPaused;
        return listId(l);
    case kListRunning:
        l.state = kListPaused;
        // Moves start to the point reached, which is the address listEnqueue then compares for
        // duplicates.
        l.start = l.pc;
        l.broken = 1;
        l.signalBehaviour = 1;
        queue.deferredResume = !(queue.nesting == 0 && kernel::interruptsEnabled());
        return listId(l);
    // Reached, for example, from a finish handler, where the current list is already done.
    default:
        return kGeErrorInvalidState;
    }
}

s32 geContinue() {
    drainGeCallbacks();
    DisplayList* l = queue.current;
    if (!l) return 0;
    if (l->state != kListPaused)
        return l->state == kListRunning ? kGeErrorAlreadyState : kGeErrorInvalidState;
    if (queue.deferredResume) {
        l->signalBehaviour = 0;
        queue.deferredResume = false;
        // Left queued, the list is picked up by the outer loop when this is called from a handler
        // and the run below is a no-op.
        l->state = kListQueued;
    } else {
        if (l->signalBehaviour == 3) return kGeErrorBusy;
        l->signalBehaviour = 0;
        l->state = kListRunning;
    }
    runListQueue();
    return 0;
}

// Takes the lowest unused slot. A full table is reported before the address is looked at.
s32 setCallback(u32 address) {
    int slot = 0;
    while (slot < kGeCallbackSlots && queue.callbacks[slot].used) ++slot;
    if (slot == kGeCallbackSlots) return kGeErrorNoSlot;
    if (!validRange(address, 16)) return kGeErrorInvalidPointer;
    GeCallback& cb = queue.callbacks[slot];
    cb.used = 1;
    cb.signalFunction = readWord(address);
    cb.signalArgument = readWord(address + 4);
    cb.finishFunction = readWord(address + 8);
    cb.finishArgument = readWord(address + 12);
    // The function table is fixed at boot: a handler that is not there now never will be.
    for (u32* function : {&cb.signalFunction, &cb.finishFunction}) {
        if (*function != 0 && !findGuestFunction(*function)) {
            logMessage(kLogWarning, "GE", "callback %d: no function at %08x, skipped", slot,
                       *function);
            *function = 0;
        }
    }
    logMessage(kLogInfo, "GE", "callback %d: signal %08x(%08x) finish %08x(%08x)", slot,
               cb.signalFunction, cb.signalArgument, cb.finishFunction, cb.finishArgument);
    return slot;
}

// Calls already deferred for this slot find it unused and do nothing, unless it has been
// registered again by then.
void unsetCallback(u32 id) {
    if (id < static_cast<u32>(kGeCallbackSlots)) queue.callbacks[id] = GeCallback{};
}

// Matrix number registers read back with their top byte and index bits only, matrix data registers
// with the top byte alone.
u32 getCmd(u32 command) {
    if (command > 255) return kGeErrorInvalidIndex;
    u32 w = geState().registers[command];
    switch (command) {
    case kCmdBoneNumber:
        return w & 0xFF00007F;
    case kCmdWorldNumber:
    case kCmdViewNumber:
    case kCmdProjectionNumber:
    case kCmdTexgenNumber:
        return w & 0xFF00000F;
    case kCmdBoneData:
    case kCmdWorldData:
    case kCmdViewData:
    case kCmdProjectionData:
    case kCmdTexgenData:
        return w & 0xFF000000;
    default:
        return w;
    }
}

s32 getMtx(u32 which, u32 address) {
    GeState& s = geState();
    const float* values = nullptr;
    u32 count = 12;
    if (which <= 7) {
        // Eight bone matrices of 12 floats lie in a row, so bone 3 starts at float 36.
        values = s.boneMatrices + 12 * which;
    } else if (which == 8) {
        values = s.worldMatrix;
    } else if (which == 9) {
        values = s.viewMatrix;
    } else if (which == 10) {
        values = s.projectionMatrix;
        count = 16;
    } else if (which == 11) {
        values = s.texgenMatrix;
    } else {
        return kGeErrorInvalidIndex;
    }
    // The size follows the matrix: 64 bytes for the projection, 48 for the others.
    if (!validRange(address, 4 * count)) return kGeErrorInvalidPointer;
    for (u32 i = 0; i < count; ++i) writeWord(address + 4 * i, geFloatBits(values[i]));
    return 0;
}

// The matrices are copied bit for bit from float to word arrays, so a later load returns exactly
// the same values.
void storeGeContext(GeContext* context) {
    const GeState& s = geState();
    std::memcpy(context->registers, s.registers, sizeof context->registers);
    std::memcpy(context->world, s.worldMatrix, sizeof context->world);
    std::memcpy(context->view, s.viewMatrix, sizeof context->view);
    std::memcpy(context->projection, s.projectionMatrix, sizeof context->projection);
    std::memcpy(context->texgen, s.texgenMatrix, sizeof context->texgen);
    std::memcpy(context->bones, s.boneMatrices, sizeof context->bones);
    context->magic = kGeContextMagic;
}

void loadGeContext(const GeContext* context) {
    if (context->magic != kGeContextMagic) return;
    GeState& s = geState();
    std::memcpy(s.registers, context->registers, sizeof context->registers);
    std::memcpy(s.worldMatrix, context->world, sizeof context->world);
    std::memcpy(s.viewMatrix, context->view, sizeof context->view);
    std::memcpy(s.projectionMatrix, context->projection, sizeof context->projection);
    std::memcpy(s.texgenMatrix, context->texgen, sizeof context->texgen);
    std::memcpy(s.boneMatrices, context->bones, sizeof context->bones);
    // The morph weights are not part of the saved record, so they are worked out again from the
    // restored registers.
    for (int i = 0; i < 8; ++i) s.morphWeights[i] = geFloat(s.registers[kCmdMorphWeight0 + i]);
    // Registers and matrices were replaced behind the command interpreter's back, so everything
    // derived from them must be refreshed.
    s.dirty |= kDirtyAll;
}

// Needs all 1620 bytes to be valid and answers -1, not a GE error code, when they are not.
s32 saveContext(u32 address) {
    if (!validRange(address, kGeContextSize)) return -1;
    saveContextTo(address);
    return 0;
}

s32 restoreContext(u32 address) {
    if (!validRange(address, kGeContextSize)) return -1;
    loadContextFrom(address);
    return 0;
}

void setTraceStartFrame(u64 frame) { traceStartFrame = frame; }

void initGe() {
    geLog = std::getenv("KT2_GE_LOG") != nullptr;
    // A value that is not a number reads as 0, which traces from the first frame.
    if (std::getenv("KT2_GE_TRACE")) traceStartFrame = readDecimal("KT2_GE_TRACE");
    buildDirtyTable();
    resetGeState();
}

DisplayList& displayListSlot(int slot) { return queue.lists[slot]; }
const GeCallback& geCallbackSlot(int slot) { return queue.callbacks[slot]; }
DisplayList* currentDisplayList() { return queue.current; }

// Restores the queue and trace variables to their starting values and reads the log switch again;
// GE registers and matrices are left alone.
void resetGeQueueForTesting() {
    queue.reset();
    geLog = std::getenv("KT2_GE_LOG") != nullptr;
    traceStartFrame = kNever;
    traceListsLeft = -1;
    geState().traceActive = false;
}

} // namespace kt2rt::gpu

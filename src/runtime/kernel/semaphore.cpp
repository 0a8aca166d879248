/*
 * Lets guest threads block until enough units of a counter are free. Handlers take arguments from
 * the guest context, find the object by uid and answer through hleReturn. Waiting and polling both
 * take units through takeSema, and a blocked thread leaves that same test behind as its wake
 * condition. A signal raises the count first and then offers it to the waiters, so units change
 * hands before a woken thread runs.
 */
#include "runtime/kernel/semaphore.h"

#include <iterator>
#include <memory>

#include "runtime/core/hle.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorUnknownSema = 0x80020199;
constexpr u32 kErrorSemaZero = 0x800201ad;     // poll could not take
constexpr u32 kErrorSemaOverflow = 0x800201ae; // signal past the maximum
constexpr u32 kWaitSema = static_cast<u32>(WaitType::Sema);
constexpr u32 kStatusSize = 56;

Sema* findSema(u32 uid) { return findObjectOfType<Sema>(uid, ObjectType::Sema); }

// Tests and subtracts in one step, so true means the units are already taken. A refusal changes
// nothing: from count 3, a need of 2 leaves 1, and a second need of 2 is refused with 1 still
// there.
bool takeSema(u32 uid, s32 need) {
    Sema* s = findSema(uid);
    if (!s || s->count < need) return false;
    s->count -= need;
    return true;
}

void sceKernelCreateSema(PspContext* c) {
    s32 initCount = hleSignedArg(c, 2);
    if (initCount < 0) return hleReturn(c, kErrorIllegalCount);
    std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    auto sema = std::make_unique<Sema>();
    sema->name = std::move(*name);
    sema->attr = hleArg(c, 1);
    sema->count = initCount;
    sema->maxCount = hleSignedArg(c, 3);
    hleReturn(c, registerObject(std::move(sema)));
}

void sceKernelDeleteSema(PspContext* c) {
    u32 uid = hleArg(c, 0);
    if (!findSema(uid)) return hleReturn(c, kErrorUnknownSema);
    eraseObject(uid); // its waiters wake with 0x800201b5
    requestReschedule();
    hleReturn(c, 0);
}

void semaWait(PspContext* c, bool callbacks) {
    u32 uid = hleArg(c, 0);
    s32 need = hleSignedArg(c, 1);
    u32 timeoutAddr = hleArg(c, 2);
    Sema* s = findSema(uid);
    if (!s) return hleReturn(c, kErrorUnknownSema);
    // No signal raises the count past maxCount, so a larger need is refused here instead of being
    // left to block.
    if (need <= 0 || need > s->maxCount) return hleReturn(c, kErrorIllegalCount);
    // Checked before callbacks run or units are taken, so a bad timeout address leaves the count
    // as it was.
    if (!isOptionalGuestRange(timeoutAddr, 4)) return hleReturn(c, kErrorIllegalAddress);
    if (callbacks) {
        runCallbacks();
        // A callback may have deleted it.
        if (!findSema(uid)) return hleReturn(c, kErrorUnknownSema);
    }
    // A newcomer never overtakes the threads already waiting.
    if (waiterCount(kWaitSema, uid) == 0 && takeSema(uid, need)) return hleReturn(c, 0);
    // The condition holds uid and need by value and looks the semaphore up afresh, because s may
    // be stale by the time it runs. When it succeeds it has taken the units, so nothing is
    // subtracted after the wait.
    s32 result = waitOnObject(kWaitSema, uid, timeoutAddr, callbacks,
                              [uid, need] { return takeSema(uid, need); });
    hleReturn(c, static_cast<u32>(result));
}

void sceKernelWaitSema(PspContext* c) { semaWait(c, false); }
void sceKernelWaitSemaCB(PspContext* c) { semaWait(c, true); }

void sceKernelSignalSema(PspContext* c) {
    u32 uid = hleArg(c, 0);
    s32 signal = hleSignedArg(c, 1);
    Sema* s = findSema(uid);
    if (!s) return hleReturn(c, kErrorUnknownSema);
    if (signal <= 0) return hleReturn(c, kErrorIllegalCount);
    // Widened to 64 bits because count 5 plus signal 0x7FFFFFFF would overflow s32. A refused
    // signal adds nothing.
    if (s64{s->count} + signal > s->maxCount) return hleReturn(c, kErrorSemaOverflow);
    s->count += signal;
    // With waiters needing 3 and then 1, raising the count from 0 to 2 serves nobody by default,
    // but with the attribute the second waiter takes 1 and 1 remains.
    serveWaiters(kWaitSema, uid,
                 s->attr & kSemaAttrServeBehind ? Serve::Every : Serve::UntilRefused);
    // Only sets a flag; the switch comes at the preemption point after the handler, once the
    // answer is stored.
    requestReschedule();
    hleReturn(c, 0);
}

void sceKernelPollSema(PspContext* c) {
    u32 uid = hleArg(c, 0);
    s32 need = hleSignedArg(c, 1);
    if (!findSema(uid)) return hleReturn(c, kErrorUnknownSema);
    if (need <= 0) return hleReturn(c, kErrorIllegalCount);
    // Units may be free and still be refused: while a thread waits for 3 with count 2, a poll for
    // 1 fails.
    bool taken = waiterCount(kWaitSema, uid) == 0 && takeSema(uid, need);
    hleReturn(c, taken ? 0 : kErrorSemaZero);
}

void sceKernelReferSemaStatus(PspContext* c) {
    u32 uid = hleArg(c, 0);
    u32 addr = hleArg(c, 1);
    Sema* s = findSema(uid);
    if (!s) return hleReturn(c, kErrorUnknownSema);
    if (!isGuestRange(addr, kStatusSize)) return hleReturn(c, kErrorIllegalAddress);
    storeGuestWord(addr, kStatusSize);
    writeRecordName(addr + 4, s->name);
    storeGuestWord(addr + 36, s->attr);
    storeGuestWord(addr + 40, 0); // the initial count is not kept
    storeGuestWord(addr + 44, static_cast<u32>(s->count));
    storeGuestWord(addr + 48, static_cast<u32>(s->maxCount));
    storeGuestWord(addr + 52, waiterCount(kWaitSema, uid));
    hleReturn(c, 0);
}

const HleFunction kSemaRows[] = {
    {0xD6DA4BA1, "sceKernelCreateSema", sceKernelCreateSema},
    {0x28B6489C, "sceKernelDeleteSema", sceKernelDeleteSema},
    {0x4E3A1105, "sceKernelWaitSema", sceKernelWaitSema},
    {0x6D212BAC, "sceKernelWaitSemaCB", sceKernelWaitSemaCB},
    {0x3F53E640, "sceKernelSignalSema", sceKernelSignalSema},
    {0x58B1F937, "sceKernelPollSema", sceKernelPollSema},
    {0xBC6FEBC5, "sceKernelReferSemaStatus", sceKernelReferSemaStatus},
};
HleModule semaModule{"ThreadManForUser", kSemaRows, std::size(kSemaRows), nullptr};
HleRegistration semaRegistration{semaModule};

} // namespace
} // namespace kt2rt::kernel

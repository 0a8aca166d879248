/*
 * Implements the guest's event flag calls on top of the object registry and the scheduler.
 * matchEventFlag is the single place where a pattern is tested and consumed: eventFlagWait calls
 * it once directly and, if the thread has to block, hands it to waitOnObject as the condition for
 * waking. Setting bits changes the pattern first and then serves the waiters. Handlers check their
 * arguments before they change a flag, and return an error code or 0 to the guest.
 */
#include "runtime/kernel/event_flag.h"

#include <iterator>
#include <memory>

#include "runtime/core/hle.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorIllegalMode = 0x80020195;
constexpr u32 kErrorUnknownEventFlag = 0x8002019a;
constexpr u32 kErrorNoMatch = 0x800201af;         // poll did not match
constexpr u32 kErrorMultipleWaiters = 0x800201b0; // a second waiter without attribute 0x200
constexpr u32 kErrorNoBits = 0x800201b1;
constexpr u32 kWaitEventFlag = static_cast<u32>(WaitType::EventFlag);
constexpr u32 kKnownModes = kEventFlagWaitAny | kEventFlagClearMatched | kEventFlagClearAll;
constexpr u32 kStatusSize = 52;

EventFlag* findEventFlag(u32 uid) {
    return findObjectOfType<EventFlag>(uid, ObjectType::EventFlag);
}

// Test and take: on a match the pattern goes to resultAddr (when given), then is cleared as the
// mode says.
bool matchEventFlag(u32 uid, u32 bits, u32 mode, u32 resultAddr) {
    // Looked up by uid on each call, because this also runs as a wait condition, long after the
    // caller's own lookup. A missing flag never matches.
    EventFlag* f = findEventFlag(uid);
    if (!f) return false;
    // With pattern 0x6 and bits 0x3, waiting for any bit matches through 0x2, while waiting for
    // all fails as 0x1 is missing.
    bool matched =
        mode & kEventFlagWaitAny ? (f->pattern & bits) != 0 : (f->pattern & bits) == bits;
    if (!matched) return false;
    // Stored before clearing, so the guest sees the pattern that satisfied the wait.
    if (resultAddr) storeGuestWord(resultAddr, f->pattern);
    // Clearing everything wins when both clear modes are given. The other mode turns pattern 0x7
    // with bits 0x3 into 0x4.
    if (mode & kEventFlagClearAll) {
        f->pattern = 0;
    } else if (mode & kEventFlagClearMatched) {
        f->pattern &= ~bits;
    }
    return true;
}

void sceKernelCreateEventFlag(PspContext* c) {
    std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    auto flag = std::make_unique<EventFlag>();
    flag->name = std::move(*name);
    flag->attr = hleArg(c, 1);
    flag->pattern = flag->initPattern = hleArg(c, 2);
    hleReturn(c, registerObject(std::move(flag)));
}

void sceKernelDeleteEventFlag(PspContext* c) {
    u32 uid = hleArg(c, 0);
    if (!findEventFlag(uid)) return hleReturn(c, kErrorUnknownEventFlag);
    eraseObject(uid); // its waiters wake with 0x800201b5
    requestReschedule();
    hleReturn(c, 0);
}

void sceKernelSetEventFlag(PspContext* c) {
    u32 uid = hleArg(c, 0);
    EventFlag* f = findEventFlag(uid);
    if (!f) return hleReturn(c, kErrorUnknownEventFlag);
    f->pattern |= hleArg(c, 1);
    // The new bits must be in the pattern before waiters are tested. If two threads wait for 0x1
    // and clear what they matched, setting 0x1 releases the first and leaves the second waiting.
    serveWaiters(kWaitEventFlag, uid, Serve::Every);
    requestReschedule();
    hleReturn(c, 0);
}

// Serves no waiters, since removing bits cannot make a wait match. A mask of 0xFFFFFFFE clears
// only the lowest bit.
void sceKernelClearEventFlag(PspContext* c) {
    EventFlag* f = findEventFlag(hleArg(c, 0));
    if (!f) return hleReturn(c, kErrorUnknownEventFlag);
    f->pattern &= hleArg(c, 1); // the bits given are the ones kept
    hleReturn(c, 0);
}

// Shared body of wait and poll. The order of the checks decides which error the guest gets when
// several arguments are bad: uid, mode, bits, then addresses. A poll never reads the timeout
// argument.
void eventFlagWait(PspContext* c, bool poll, bool callbacks) {
    u32 uid = hleArg(c, 0);
    u32 bits = hleArg(c, 1);
    u32 mode = hleArg(c, 2);
    u32 resultAddr = hleArg(c, 3);
    u32 timeoutAddr = poll ? 0 : hleArg(c, 4);
    if (!findEventFlag(uid)) return hleReturn(c, kErrorUnknownEventFlag);
    if (mode & ~kKnownModes) return hleReturn(c, kErrorIllegalMode);
    // With no bits, a wait for all would match at once and a wait for any could never match.
    if (bits == 0) return hleReturn(c, kErrorNoBits);
    if (!isOptionalGuestRange(resultAddr, 4) || !isOptionalGuestRange(timeoutAddr, 4)) {
        return hleReturn(c, kErrorIllegalAddress);
    }
    // Runs before the first test, so a callback that sets the flag can satisfy the wait without
    // blocking.
    if (callbacks) runCallbacks();
    EventFlag* f = findEventFlag(uid); // a callback may have deleted it
    if (!f) return hleReturn(c, kErrorUnknownEventFlag);
    if (matchEventFlag(uid, bits, mode, resultAddr)) return hleReturn(c, 0);
    if (poll) {
        // A failed poll still reports the current pattern, which it leaves unchanged.
        if (resultAddr) storeGuestWord(resultAddr, f->pattern);
        return hleReturn(c, kErrorNoMatch);
    }
    // Checked only once the thread would have to block: a pattern that already matches is taken
    // even while another thread waits.
    if (!(f->attr & kEventFlagAttrMultipleWaiters) && waiterCount(kWaitEventFlag, uid) != 0) {
        return hleReturn(c, kErrorMultipleWaiters);
    }
    s32 result = waitOnObject(kWaitEventFlag, uid, timeoutAddr, callbacks,
                              [=] { return matchEventFlag(uid, bits, mode, resultAddr); });
    // Only a failed wait stores the pattern here. After success matchEventFlag has already stored
    // it, and writing again would replace the matched value with the cleared one.
    if (result != 0 && resultAddr) {
        if (EventFlag* still = findEventFlag(uid)) storeGuestWord(resultAddr, still->pattern);
    }
    hleReturn(c, static_cast<u32>(result));
}

void sceKernelWaitEventFlag(PspContext* c) { eventFlagWait(c, false, false); }
void sceKernelWaitEventFlagCB(PspContext* c) { eventFlagWait(c, false, true); }
void sceKernelPollEventFlag(PspContext* c) { eventFlagWait(c, true, false); }

void sceKernelReferEventFlagStatus(PspContext* c) {
    u32 uid = hleArg(c, 0);
    u32 addr = hleArg(c, 1);
    EventFlag* f = findEventFlag(uid);
    if (!f) return hleReturn(c, kErrorUnknownEventFlag);
    // The whole record is checked before the first store, so a bad address leaves no partial
    // record. Its 52 bytes are the size word, 32 bytes up to offset 36 for the name, and four
    // words.
    if (!isGuestRange(addr, kStatusSize)) return hleReturn(c, kErrorIllegalAddress);
    storeGuestWord(addr, kStatusSize);
    writeRecordName(addr + 4, f->name);
    storeGuestWord(addr + 36, f->attr);
    storeGuestWord(addr + 40, f->initPattern);
    storeGuestWord(addr + 44, f->pattern);
    storeGuestWord(addr + 48, waiterCount(kWaitEventFlag, uid));
    hleReturn(c, 0);
}

const HleFunction kEventFlagRows[] = {
    {0x55C20A00, "sceKernelCreateEventFlag", sceKernelCreateEventFlag},
    {0xEF9E4C70, "sceKernelDeleteEventFlag", sceKernelDeleteEventFlag},
    {0x1FB15A32, "sceKernelSetEventFlag", sceKernelSetEventFlag},
    {0x812346E4, "sceKernelClearEventFlag", sceKernelClearEventFlag},
    {0x402FCF22, "sceKernelWaitEventFlag", sceKernelWaitEventFlag},
    {0x328C546A, "sceKernelWaitEventFlagCB", sceKernelWaitEventFlagCB},
    {0x30FD48F0, "sceKernelPollEventFlag", sceKernelPollEventFlag},
    {0xA66B0120, "sceKernelReferEventFlagStatus", sceKernelReferEventFlagStatus},
};
// The row count comes from the array itself, so a new row needs no change here.
HleModule eventFlagModule{"ThreadManForUser", kEventFlagRows, std::size(kEventFlagRows), nullptr};
HleRegistration eventFlagRegistration{eventFlagModule};

} // namespace
} // namespace kt2rt::kernel

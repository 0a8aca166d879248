/*
 * Serves the game's message box calls on top of the object table and the scheduler's waits.
 * Sending appends a guest address to the box's queue and then serves one waiter; receiving takes
 * from the front at once, fails when polling, or waits with receiveMessage as the condition. Both
 * the immediate and the waiting path therefore take messages through the same function.
 */
#include "runtime/kernel/message_box.h"

#include <iterator>
#include <memory>

#include "runtime/core/hle.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr u32 kErrorUnknownMbx = 0x8002019b;
constexpr u32 kErrorNoMessage = 0x800201b2;
constexpr u32 kWaitMbx = static_cast<u32>(WaitType::Mbx);

Mbx* findMbx(u32 uid) { return findObjectOfType<Mbx>(uid, ObjectType::Mbx); }

// Pops the oldest message into resultAddr (when given).
bool receiveMessage(u32 uid, u32 resultAddr) {
    // Looked up by uid on each call, because this also runs as a wait condition, long after the
    // receiver's own check of the box.
    Mbx* box = findMbx(uid);
    if (!box || box->messages.empty()) return false;
    u32 message = box->messages.front();
    box->messages.pop_front();
    // Without a result address the message is still consumed.
    if (resultAddr) storeGuestWord(resultAddr, message);
    return true;
}

void sceKernelCreateMbx(PspContext* c) {
    std::optional<std::string> name = readObjectName(hleArg(c, 0));
    if (!name) return hleReturn(c, kErrorIllegalAddress);
    auto box = std::make_unique<Mbx>();
    box->name = std::move(*name);
    box->attr = hleArg(c, 1);
    hleReturn(c, registerObject(std::move(box)));
}

void sceKernelDeleteMbx(PspContext* c) {
    u32 uid = hleArg(c, 0);
    if (!findMbx(uid)) return hleReturn(c, kErrorUnknownMbx);
    eraseObject(uid); // its waiters wake with 0x800201b5
    hleReturn(c, 0);
}

void sceKernelSendMbx(PspContext* c) {
    u32 uid = hleArg(c, 0);
    u32 message = hleArg(c, 1);
    Mbx* box = findMbx(uid);
    if (!box) return hleReturn(c, kErrorUnknownMbx);
    if (!isGuestRange(message, 4)) return hleReturn(c, kErrorIllegalAddress);
    storeGuestWord(message, 0); // the link field
    // Queued before the waiters are served, since a waiter's condition takes its message from this
    // queue. With no waiter, sending A and then B leaves A at the front.
    box->messages.push_back(message);
    serveWaiters(kWaitMbx, uid, Serve::First);
    requestReschedule();
    hleReturn(c, 0);
}

void mbxReceive(PspContext* c, bool poll, bool callbacks) {
    u32 uid = hleArg(c, 0);
    u32 resultAddr = hleArg(c, 1);
    // A poll has no timeout argument; 0 passes the optional range check below.
    u32 timeoutAddr = poll ? 0 : hleArg(c, 2);
    if (!findMbx(uid)) return hleReturn(c, kErrorUnknownMbx);
    if (!isOptionalGuestRange(resultAddr, 4) || !isOptionalGuestRange(timeoutAddr, 4)) {
        return hleReturn(c, kErrorIllegalAddress);
    }
    // Tried before any wait, so a queued message is returned without blocking, in the CB form too.
    if (receiveMessage(uid, resultAddr)) return hleReturn(c, 0);
    if (poll) return hleReturn(c, kErrorNoMessage);
    // Callbacks run only inside the wait.
    s32 result = waitOnObject(kWaitMbx, uid, timeoutAddr, callbacks,
                              [=] { return receiveMessage(uid, resultAddr); });
    hleReturn(c, static_cast<u32>(result));
}

void sceKernelPollMbx(PspContext* c) { mbxReceive(c, true, false); }
void sceKernelReceiveMbx(PspContext* c) { mbxReceive(c, false, false); }
void sceKernelReceiveMbxCB(PspContext* c) { mbxReceive(c, false, true); }

const HleFunction kMbxRows[] = {
    {0x8125221D, "sceKernelCreateMbx", sceKernelCreateMbx},
    {0x86255ADA, "sceKernelDeleteMbx", sceKernelDeleteMbx},
    {0xE9B3061E, "sceKernelSendMbx", sceKernelSendMbx},
    {0x0D81716A, "sceKernelPollMbx", sceKernelPollMbx},
    {0x18260574, "sceKernelReceiveMbx", sceKernelReceiveMbx},
    {0xF3986382, "sceKernelReceiveMbxCB", sceKernelReceiveMbxCB},
};
HleModule mbxModule{"ThreadManForUser", kMbxRows, std::size(kMbxRows), nullptr};
HleRegistration mbxRegistration{mbxModule};

} // namespace
} // namespace kt2rt::kernel

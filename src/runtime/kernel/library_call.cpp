/*
 * Gives library rows access to guest memory and a wait protocol built on predicates. waitOnObject
 * stores a predicate in the current thread and blocks; a later release calls serveWaiters, which
 * runs that predicate and wakes the thread only if it took what it wanted. The taking thus happens
 * on the releasing side, before the waiter runs again.
 */
#include "runtime/kernel/library_call.h"

#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

constexpr size_t kNameLimit = 32;

} // namespace

bool isGuestRange(u32 address, u32 size) {
    return address != 0 && size != 0 && isValidGuestRange(address, size);
}

u32 loadGuestWord(u32 address) {
    u32 value = 0;
    std::memcpy(&value, guestPointer(address), 4);
    return value;
}

void storeGuestWord(u32 address, u32 value) { std::memcpy(guestPointer(address), &value, 4); }

std::optional<std::string> readObjectName(u32 address) {
    return readGuestString(address, kNameLimit);
}

void writeRecordName(u32 address, const std::string& name) {
    writeGuestString(address, name, kNameLimit);
}

u32 waiterCount(u32 type, u32 id) { return static_cast<u32>(listWaiters(type, id).size()); }

s32 waitOnObject(u32 type, u32 id, u32 timeoutAddr, bool callbacks, std::function<bool()> take) {
    Thread* t = currentThread();
    // Interrupt handlers and GE callbacks have no thread to block.
    if (!t) return static_cast<s32>(kErrorIllegalContext);
    // Stored before blocking, since serveWaiters looks for it on the waiting thread.
    t->waitPredicate = std::move(take);
    return waitWithGuestTimeout(type, id, timeoutAddr, callbacks);
}

u32 serveWaiters(u32 type, u32 id, Serve mode) {
    u32 woken = 0;
    for (Thread* t : listWaiters(type, id)) {
        std::function<bool()>* take = t->waitPredicateOf(type, id);
        // A missing or empty predicate counts as a refusal, so UntilRefused stops there too.
        if (take && *take && (*take)()) {
            t->wakeWait(type, id, 0);
            ++woken;
            if (mode == Serve::First) break;
        } else if (mode == Serve::UntilRefused) {
            break;
        }
    }
    return woken;
}

} // namespace kt2rt::kernel

#include "runtime/kernel/scheduler.h"

#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

Thread* current = nullptr;
bool rescheduleRequest = false;

} // namespace

Thread* currentThread() { return current; }

u32 currentThreadId() { return current ? current->uid : 0; }

void setCurrentThread(Thread* thread) { current = thread; }

void requestReschedule() { rescheduleRequest = true; }

bool rescheduleRequested() { return rescheduleRequest; }

void preemptionPoint() {
    if (!current || !rescheduleRequest) return;
    // A request is answered once; with no other thread to pick, the current one goes on.
    rescheduleRequest = false;
}

} // namespace kt2rt::kernel

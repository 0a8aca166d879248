/*
 * Keeps the guest's interrupt flag and a table of sub-interrupt handlers keyed by (interrupt,
 * sub). A handler is registered disabled and takes part in dispatches once it is enabled. The
 * stack top must be set before a handler is dispatched, since the guest call runs just below it.
 */
#include "runtime/kernel/interrupts.h"

#include <map>
#include <utility>
#include <vector>

#include "runtime/core/guest_calls.h"
#include "runtime/kernel/kernel_internal.h"

namespace kt2rt::kernel {
namespace {

struct SubIntrHandler {
    u32 handler = 0;
    u32 arg = 0;
    bool enabled = false;
};

// Handlers find room below the top for the frame they may build.
constexpr u32 kHandlerFrame = 64;

bool enabled = true;
u32 stackTop = 0;
std::map<std::pair<u32, u32>, SubIntrHandler> handlers;
bool dispatching = false;

} // namespace

bool interruptsEnabled() { return enabled; }

void setInterruptsEnabled(bool on) { enabled = on; }

u32 interruptStackTop() { return stackTop; }

void setInterruptStackTop(u32 top) { stackTop = top; }

u32 registerSubIntrHandler(u32 interrupt, u32 sub, u32 handler, u32 arg) {
    handlers[{interrupt, sub}] = {handler, arg, false};
    return 0;
}

void releaseSubIntrHandler(u32 interrupt, u32 sub) { handlers.erase({interrupt, sub}); }

void setSubIntrEnabled(u32 interrupt, u32 sub, bool on) {
    auto it = handlers.find({interrupt, sub});
    if (it != handlers.end()) it->second.enabled = on;
}

void dispatchSubInterrupts(u32 interrupt, u32 arg) {
    if (dispatching) return;
    dispatching = true;
    // A handler may register or release handlers: walk the subs as they were, looking each up.
    std::vector<u32> subs;
    // Pairs sort by interrupt first, so the subs of one interrupt lie together in rising order.
    for (auto it = handlers.lower_bound({interrupt, 0});
         it != handlers.end() && it->first.first == interrupt; ++it) {
        subs.push_back(it->first.second);
    }
    for (u32 sub : subs) {
        auto it = handlers.find({interrupt, sub});
        if (it == handlers.end() || !it->second.enabled || it->second.handler == 0) continue;
        // Copied because the guest code may release or replace this entry while it runs.
        SubIntrHandler h = it->second;
        // With the top at 0x08100000 the handler starts with its stack at 0x080FFFC0.
        callGuest(h.handler, stackTop - kHandlerFrame, 0, {sub, h.arg, arg});
    }
    dispatching = false;
}

// The stack top is not reset and stays as it was set.
void resetInterrupts() {
    enabled = true;
    handlers.clear();
    dispatching = false;
}

} // namespace kt2rt::kernel

/*
 * Bounces control between the caller and a second context with swapcontext, two switches per round
 * trip. Both contexts are file-level state, so calls must not overlap.
 */
#include "fiber_switch_ucontext.h"

#include <ucontext.h>

#include <vector>

namespace {

ucontext_t mainContext;
ucontext_t otherContext;

void pong() {
    for (;;) swapcontext(&otherContext, &mainContext);
}

} // namespace

void benchUcontextRoundTrips(long roundTrips) {
    static std::vector<char> stack(256 * 1024);
    getcontext(&otherContext);
    otherContext.uc_stack.ss_sp = stack.data();
    otherContext.uc_stack.ss_size = stack.size();
    // No successor context is needed, because pong never returns.
    otherContext.uc_link = nullptr;
    makecontext(&otherContext, pong, 0);
    for (long i = 0; i < roundTrips; ++i) swapcontext(&mainContext, &otherContext);
}

// Cost of one fiber switch: two fibers ping-pong, timed against swapcontext, which makes a system
// call per switch, and against an empty indirect call as the floor.

#include <chrono>
#include <cstdio>

#include "fiber_switch_ucontext.h"
#include "runtime/kernel/fiber.h"

namespace {

namespace k = kt2rt::kernel;

constexpr long kSwitches = 10000000; // one round trip is two switches

k::Fiber* mainFiber = nullptr;

void pong(void*) {
    for (;;) k::switchToFiber(mainFiber);
}

double nsPer(std::chrono::steady_clock::duration d, long n) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

__attribute__((noinline)) void emptyCall(volatile long* counter) { *counter = *counter + 1; }

} // namespace

int main() {
    mainFiber = k::convertThreadToFiber();
    k::Fiber* other = k::createFiber(k::kFiberStackReserve, pong, nullptr);
    if (!mainFiber || !other) return 1;
    for (long i = 0; i < 1000; ++i) k::switchToFiber(other); // warm the stacks

    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kSwitches / 2; ++i) k::switchToFiber(other);
    double fiberNs = nsPer(std::chrono::steady_clock::now() - start, kSwitches);

    constexpr long kUcontextSwitches = 2000000;
    start = std::chrono::steady_clock::now();
    benchUcontextRoundTrips(kUcontextSwitches / 2);
    double ucontextNs = nsPer(std::chrono::steady_clock::now() - start, kUcontextSwitches);

    volatile long counter = 0;
    void (*volatile call)(volatile long*) = emptyCall;
    start = std::chrono::steady_clock::now();
    for (long i = 0; i < kSwitches; ++i) call(&counter);
    double callNs = nsPer(std::chrono::steady_clock::now() - start, kSwitches);

    std::printf("fiber switch (fcontext):   %8.2f ns\n", fiberNs);
    std::printf("swapcontext switch:        %8.2f ns  (%.1fx the fiber switch)\n", ucontextNs,
                ucontextNs / fiberNs);
    std::printf("empty indirect call:       %8.2f ns  (fiber switch = %.1fx)\n", callNs,
                fiberNs / callNs);
    k::deleteFiber(other);
    return fiberNs < 1000.0 ? 0 : 2;
}

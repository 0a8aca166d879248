#pragma once
// How the scheduler gives the host processor back while no guest thread is ready.

#include <cstdint>

namespace kt2rt::kernel {

// Raises the host timer resolution to 1 ms where the host needs asking (once, at start).
void raiseHostTimerResolution();

// Sleeps the emulation thread for about ms milliseconds.
void sleepHostMillis(std::uint32_t ms);

// One processor pause inside a spin-wait.
void pauseHostProcessor();

} // namespace kt2rt::kernel

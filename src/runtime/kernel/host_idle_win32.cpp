#include "runtime/kernel/host_idle.h"

#include <windows.h>
#include <timeapi.h>

namespace kt2rt::kernel {

// Windows sleeps in steps of its timer tick, 15.6 ms unless asked for 1 ms.
void raiseHostTimerResolution() {
    static const bool raised = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)raised;
}

void sleepHostMillis(std::uint32_t ms) { ::Sleep(ms); }

void pauseHostProcessor() { YieldProcessor(); }

} // namespace kt2rt::kernel

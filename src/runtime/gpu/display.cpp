// sceDisplay's vblank waits and the vblank tick. The framebuffer calls and presenting a frame
// join here as the renderer grows.

#include "runtime/gpu/display.h"

#include <iterator>

#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/host/input.h"
#include "runtime/kernel/interrupts.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt {
namespace {

constexpr u32 kWaitVblank = static_cast<u32>(kernel::WaitType::Vblank);

u32 vcount = 0;

void waitVblank(PspContext* c) {
    c->r[2] = static_cast<u32>(kernel::waitWithGuestTimeout(kWaitVblank, 0, 0, false));
}

void waitVblankCB(PspContext* c) {
    c->r[2] = static_cast<u32>(kernel::waitWithGuestTimeout(kWaitVblank, 0, 0, true));
}

void sceDisplayGetVcount(PspContext* c) { c->r[2] = vcount; }

const HleFunction kSceDisplayRows[] = {
    {0x984C27E7, "sceDisplayWaitVblankStart", waitVblank},
    {0x46F186C3, "sceDisplayWaitVblankStartCB", waitVblankCB},
    {0x36CDFADE, "sceDisplayWaitVblank", waitVblank},
    {0x8EB9EC49, "sceDisplayWaitVblankCB", waitVblankCB},
    {0x9C6EAAD7, "sceDisplayGetVcount", sceDisplayGetVcount},
};
HleModule sceDisplayModule{"sceDisplay", kSceDisplayRows, std::size(kSceDisplayRows), nullptr};
HleRegistration sceDisplayRegistration{sceDisplayModule};

} // namespace

void displayInit() { kernel::addPeriodicTimer(kVblankPeriodUs, vblankTick); }

void vblankTick(u64) {
    if (!host::pumpEvents()) {
        logMessage(kLogInfo, "DISPLAY", "window closed");
        kernel::requestExit(0);
        return;
    }
    ++vcount;
    ++gpu::frameCounter;
    kernel::wakeWaiters(kWaitVblank, 0, 0, false);
    kernel::dispatchSubInterrupts(kVblankInterrupt, vcount);
}

u32 vblankCount() { return vcount; }

} // namespace kt2rt

// The interrupt rows: suspending and resuming interrupts (Kernel_Library) and the sub-interrupt
// handlers (InterruptManager). None of them fails.

#include <iterator>

#include "runtime/core/hle.h"
#include "runtime/kernel/interrupts.h"

namespace kt2rt::kernel {
namespace {

// Answers the previous state, 1 or 0, which the guest passes back to the resume call. This makes
// nesting work: an outer suspend answers 1, an inner one 0, so the inner resume leaves interrupts
// off and the outer one turns them on.
void sceKernelCpuSuspendIntr(PspContext* c) {
    // Read before the flag is cleared, or the answer would always be 0.
    hleReturn(c, interruptsEnabled() ? 1 : 0);
    setInterruptsEnabled(false);
}

void sceKernelCpuResumeIntr(PspContext* c) {
    setInterruptsEnabled(hleArg(c, 0) != 0);
    hleReturn(c, 0);
}

// The new handler stays silent until sceKernelEnableSubIntr is called for the same pair.
void sceKernelRegisterSubIntrHandler(PspContext* c) {
    hleReturn(c, registerSubIntrHandler(hleArg(c, 0), hleArg(c, 1), hleArg(c, 2), hleArg(c, 3)));
}

void sceKernelReleaseSubIntrHandler(PspContext* c) {
    releaseSubIntrHandler(hleArg(c, 0), hleArg(c, 1));
    hleReturn(c, 0);
}

// An unregistered pair is left alone and still answers 0.
void sceKernelEnableSubIntr(PspContext* c) {
    setSubIntrEnabled(hleArg(c, 0), hleArg(c, 1), true);
    hleReturn(c, 0);
}

void sceKernelDisableSubIntr(PspContext* c) {
    setSubIntrEnabled(hleArg(c, 0), hleArg(c, 1), false);
    hleReturn(c, 0);
}

// Both resume rows share one function, so the WithSync one does nothing extra.
const HleFunction kInterruptRows[] = {
    {0x092968F4, "sceKernelCpuSuspendIntr", sceKernelCpuSuspendIntr},
    {0x5F10D406, "sceKernelCpuResumeIntr", sceKernelCpuResumeIntr},
    {0x3B84732D, "sceKernelCpuResumeIntrWithSync", sceKernelCpuResumeIntr},
};
HleModule interruptModule{"Kernel_Library", kInterruptRows, std::size(kInterruptRows), nullptr};
HleRegistration interruptRegistration{interruptModule};

const HleFunction kSubIntrRows[] = {
    {0xCA04A2B9, "sceKernelRegisterSubIntrHandler", sceKernelRegisterSubIntrHandler},
    {0xD61E6961, "sceKernelReleaseSubIntrHandler", sceKernelReleaseSubIntrHandler},
    {0xFB8E22EC, "sceKernelEnableSubIntr", sceKernelEnableSubIntr},
    {0x8A389411, "sceKernelDisableSubIntr", sceKernelDisableSubIntr},
};
HleModule subIntrModule{"InterruptManager", kSubIntrRows, std::size(kSubIntrRows), nullptr};
HleRegistration subIntrRegistration{subIntrModule};

} // namespace
} // namespace kt2rt::kernel

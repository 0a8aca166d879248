// The CPU exports for instructions that recompiled code cannot express in C: raw traps,
// untranslatable words, the interrupt-enable flag and the game's frame-rate hook.
// Emulation thread only; the counters are plain integers.

#include "psp_recomp.h"
#include "runtime/core/log.h"
#include "runtime/host/settings.h"
#include "runtime/kernel/interrupts.h"

namespace {

constexpr u32 kMaxUnhandledReports = 64;
// Start of the game function that takes the number of vblanks per rendered frame in a0.
constexpr u32 kFrameRateHookPc = 0x08BC3EBC;

u64 unhandledCount = 0;
u32 lastFrameRateRequest = 0;

} // namespace

extern "C" {

void psp_syscall(PspContext*, u32 pc, u32 code) {
    kt2rt::logMessage(kt2rt::kLogWarning, "CPU", "raw syscall 0x%x at %08x ignored", code, pc);
}

void psp_break(PspContext* c, u32 pc, u32 code) {
    kt2rt::logMessage(kt2rt::kLogError, "CPU", "break 0x%x at %08x (ra=%08x)", code, pc, c->r[31]);
}

void psp_unhandled(PspContext*, u32 pc, u32 word) {
    if (unhandledCount++ < kMaxUnhandledReports) {
        kt2rt::logMessage(kt2rt::kLogError, "CPU", "unhandled instruction %08x at %08x", word, pc);
    }
}

u32 psp_mfic(PspContext*) { return kt2rt::kernel::interruptsEnabled() ? 1 : 0; }

void psp_mtic(PspContext*, u32 value) { kt2rt::kernel::setInterruptsEnabled(value != 0); }

void psp_hook(PspContext* c, u32 pc) {
    if (pc != kFrameRateHookPc) return;
    u32 requested = c->r[4];
    bool raised = kt2rt::host::settings().HighFrameRate && requested == 2;
    if (raised) c->r[4] = 1;
    if (requested != lastFrameRateRequest) {
        kt2rt::logMessage(kt2rt::kLogInfo, "HOOK", "frame rate request: every %u vblank(s)%s",
                          requested, raised ? " -> 1 (60 FPS gameplay)" : "");
        lastFrameRateRequest = requested;
    }
}

} // extern "C"

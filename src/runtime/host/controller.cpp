/*
 * Serves the guest's controller calls from a ring that ctrlWriteSample fills, overwriting the
 * oldest sample once all 64 slots are used. The four buffer calls differ only in waiting for a
 * vblank first and in inverting the buttons; ctrlCopySamples does the work for all of them. The
 * latch call compares the newest sample with the one it saw last time. Mode, cycle, latch and ring
 * share one state object.
 */
#include "runtime/host/controller.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt {
namespace {

constexpr u32 kRecordSize = 16;

struct ControllerState {
    std::array<CtrlSample, kCtrlRingSize> ring{};
    u32 writeIndex = 0;
    s32 cycle = 0;
    s32 mode = 0; // 0 digital: the sticks read centred
    u32 previousLatch = 0;
};

ControllerState& ctrl() {
    static ControllerState state;
    return state;
}

void waitForVblank() {
    // Without a current guest thread nothing can be blocked, so the Read calls then behave like
    // the Peek ones.
    if (kernel::currentThread() == nullptr) return;
    kernel::waitWithGuestTimeout(static_cast<u32>(kernel::WaitType::Vblank), 0, 0, false);
}

void sceCtrlSetSamplingCycle(PspContext* c) {
    const s32 previous = ctrl().cycle;
    ctrl().cycle = static_cast<s32>(hleArg(c, 0));
    hleReturn(c, static_cast<u32>(previous));
}

void sceCtrlSetSamplingMode(PspContext* c) {
    const s32 previous = ctrl().mode;
    ctrl().mode = static_cast<s32>(hleArg(c, 0));
    hleReturn(c, static_cast<u32>(previous));
}

void sceCtrlGetSamplingMode(PspContext* c) {
    const u32 address = hleArg(c, 0);
    if (address != 0 && kernel::isGuestRange(address, 4)) {
        kernel::storeGuestWord(address, static_cast<u32>(ctrl().mode));
    }
    hleReturn(c, 0);
}

void sceCtrlPeekBufferPositive(PspContext* c) {
    hleReturn(c, ctrlCopySamples(hleArg(c, 0), hleArg(c, 1), false));
}
void sceCtrlPeekBufferNegative(PspContext* c) {
    hleReturn(c, ctrlCopySamples(hleArg(c, 0), hleArg(c, 1), true));
}

void sceCtrlReadBufferPositive(PspContext* c) {
    waitForVblank();
    hleReturn(c, ctrlCopySamples(hleArg(c, 0), hleArg(c, 1), false));
}

void sceCtrlReadBufferNegative(PspContext* c) {
    waitForVblank();
    hleReturn(c, ctrlCopySamples(hleArg(c, 0), hleArg(c, 1), true));
}

void sceCtrlPeekLatch(PspContext* c) {
    ControllerState& s = ctrl();
    const u32 address = hleArg(c, 0);
    // Only the newest sample is compared. With 0x1 held at the last call and 0x3 now, make is 0x2
    // and break is 0; a button pressed and let go between two calls leaves no trace.
    const u32 current = ctrlSampleBack(0).buttons;
    if (address != 0 && kernel::isGuestRange(address, kRecordSize)) {
        kernel::storeGuestWord(address, current & ~s.previousLatch);     // make
        kernel::storeGuestWord(address + 4, ~current & s.previousLatch); // break
        kernel::storeGuestWord(address + 8, current);                    // press
        kernel::storeGuestWord(address + 12, ~current);                  // release
    }
    // Updated even when the address was unusable, so those changes are not reported again.
    s.previousLatch = current;
    hleReturn(c, 1);
}

const HleFunction kCtrlRows[] = {
    {0x6a2774f3, "sceCtrlSetSamplingCycle", sceCtrlSetSamplingCycle},
    {0x1f4011e6, "sceCtrlSetSamplingMode", sceCtrlSetSamplingMode},
    {0xda6b76a1, "sceCtrlGetSamplingMode", sceCtrlGetSamplingMode},
    {0x3a622550, "sceCtrlPeekBufferPositive", sceCtrlPeekBufferPositive},
    {0xc152080a, "sceCtrlPeekBufferNegative", sceCtrlPeekBufferNegative},
    {0x1f803938, "sceCtrlReadBufferPositive", sceCtrlReadBufferPositive},
    {0x60b81f86, "sceCtrlReadBufferNegative", sceCtrlReadBufferNegative},
    {0xb1d0e5cd, "sceCtrlPeekLatch", sceCtrlPeekLatch},
};
HleModule ctrlModule{"sceCtrl", kCtrlRows, std::size(kCtrlRows), nullptr};
HleRegistration ctrlRegistration{ctrlModule};

} // namespace

void ctrlResetRing() {
    ctrl().ring.fill(CtrlSample{});
    ctrl().writeIndex = 0;
}

void ctrlWriteSample(const CtrlSample& sample) {
    ControllerState& s = ctrl();
    s.ring[s.writeIndex] = sample;
    s.writeIndex = (s.writeIndex + 1) % kCtrlRingSize;
}

const CtrlSample& ctrlSampleBack(u32 n) {
    const ControllerState& s = ctrl();
    // Adding the ring size keeps the unsigned sum from going below zero: with writeIndex 0 and n 0
    // the slot is 63. An n of 64 wraps round to the newest again.
    return s.ring[(s.writeIndex + kCtrlRingSize - 1 - n % kCtrlRingSize) % kCtrlRingSize];
}

u32 ctrlWriteIndex() { return ctrl().writeIndex; }

u32 ctrlCopySamples(u32 buffer, u32 count, bool negative) {
    const ControllerState& s = ctrl();
    // The count does not depend on how many samples were written; slots not yet filled give
    // centred records with time 0.
    const u32 n = std::clamp<u32>(count, 1, kCtrlRingSize);
    if (!kernel::isGuestRange(buffer, n * kRecordSize)) {
        logMessage(kLogWarning, "INPUT",
                   "controller buffer %08x of %u records is outside guest memory", buffer, n);
        return kernel::kErrorIllegalAddress;
    }
    for (u32 i = 0; i < n; ++i) {
        // With writeIndex 2 and n 4 the slots are 62, 63, 0 and 1, oldest first.
        const CtrlSample& sample = s.ring[(s.writeIndex + kCtrlRingSize - n + i) % kCtrlRingSize];
        u8 record[kRecordSize] = {};
        const u32 buttons = negative ? ~sample.buttons : sample.buttons;
        std::memcpy(record, &sample.timestamp, 4);
        std::memcpy(record + 4, &buttons, 4);
        // Any mode other than 0 passes the sticks through; bytes 10 to 15 of the record stay zero.
        record[8] = s.mode != 0 ? sample.stickX : 128;
        record[9] = s.mode != 0 ? sample.stickY : 128;
        std::memcpy(guestPointer(buffer + i * kRecordSize), record, kRecordSize);
    }
    return n;
}

void ctrlResetForTesting() { ctrl() = ControllerState{}; }

} // namespace kt2rt

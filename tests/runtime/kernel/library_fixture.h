/*
 * This fixture lets tests call kernel functions by name along the path recompiled code uses. The
 * position of a row in kKernelRows ties everything together: set-up adds one import per row in
 * table order, and call() finds the same position by name and passes it to psp_hle_call as the
 * import index. Arguments and results travel in the registers of a PspContext, either a guest
 * thread's own or the fixture's hostContext_. Set-up fills the imports, installs the image, then
 * binds.
 */
#pragma once
// The kernel's library rows called the way recompiled code calls them: every row is an import of
// the test image, bound at set-up, and reached through psp_hle_call by its name.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel_fixture.h"
#include "psp_recomp.h"
#include "runtime/core/hle.h"

namespace kt2test {

// Library and NID together identify a function; the NID alone does not, as the same number may
// occur in two libraries. The name is what call() searches for, and the first match wins, so names
// in the table must be unique.
struct LibraryRow {
    const char* library;
    u32 nid;
    const char* name;
};

// Every row the kernel's synchronisation, thread, callback and interrupt calls serve.
inline constexpr LibraryRow kKernelRows[] = {
    {"ThreadManForUser", 0xD6DA4BA1, "sceKernelCreateSema"},
    {"ThreadManForUser", 0x28B6489C, "sceKernelDeleteSema"},
    {"ThreadManForUser", 0x4E3A1105, "sceKernelWaitSema"},
    {"ThreadManForUser", 0x6D212BAC, "sceKernelWaitSemaCB"},
    {"ThreadManForUser", 0x3F53E640, "sceKernelSignalSema"},
    {"ThreadManForUser", 0x58B1F937, "sceKernelPollSema"},
    {"ThreadManForUser", 0xBC6FEBC5, "sceKernelReferSemaStatus"},
    {"ThreadManForUser", 0x55C20A00, "sceKernelCreateEventFlag"},
    {"ThreadManForUser", 0xEF9E4C70, "sceKernelDeleteEventFlag"},
    {"ThreadManForUser", 0x1FB15A32, "sceKernelSetEventFlag"},
    {"ThreadManForUser", 0x812346E4, "sceKernelClearEventFlag"},
    {"ThreadManForUser", 0x402FCF22, "sceKernelWaitEventFlag"},
    {"ThreadManForUser", 0x328C546A, "sceKernelWaitEventFlagCB"},
    {"ThreadManForUser", 0x30FD48F0, "sceKernelPollEventFlag"},
    {"ThreadManForUser", 0xA66B0120, "sceKernelReferEventFlagStatus"},
    {"ThreadManForUser", 0xB7D098C6, "sceKernelCreateMutex"},
    {"ThreadManForUser", 0xF8170FBE, "sceKernelDeleteMutex"},
    {"ThreadManForUser", 0xB011B11F, "sceKernelLockMutex"},
    {"ThreadManForUser", 0x5BF4DD27, "sceKernelLockMutexCB"},
    {"ThreadManForUser", 0x0DDCD2C9, "sceKernelTryLockMutex"},
    {"ThreadManForUser", 0x6B30100F, "sceKernelUnlockMutex"},
    {"ThreadManForUser", 0x19CFF145, "sceKernelCreateLwMutex"},
    {"ThreadManForUser", 0x60107536, "sceKernelDeleteLwMutex"},
    {"ThreadManForUser", 0x8125221D, "sceKernelCreateMbx"},
    {"ThreadManForUser", 0x86255ADA, "sceKernelDeleteMbx"},
    {"ThreadManForUser", 0xE9B3061E, "sceKernelSendMbx"},
    {"ThreadManForUser", 0x0D81716A, "sceKernelPollMbx"},
    {"ThreadManForUser", 0x18260574, "sceKernelReceiveMbx"},
    {"ThreadManForUser", 0xF3986382, "sceKernelReceiveMbxCB"},
    {"Kernel_Library", 0xBEA46419, "sceKernelLockLwMutex"},
    {"Kernel_Library", 0x1FC64E09, "sceKernelLockLwMutexCB"},
    {"Kernel_Library", 0xDC692EE3, "sceKernelTryLockLwMutex"},
    {"Kernel_Library", 0x15B6446B, "sceKernelUnlockLwMutex"},
    {"ThreadManForUser", 0x446D8DE6, "sceKernelCreateThread"},
    {"ThreadManForUser", 0xF475845D, "sceKernelStartThread"},
    {"ThreadManForUser", 0xAA73C935, "sceKernelExitThread"},
    {"ThreadManForUser", 0x809CE29B, "sceKernelExitDeleteThread"},
    {"ThreadManForUser", 0x9FA03CD3, "sceKernelDeleteThread"},
    {"ThreadManForUser", 0x616403BA, "sceKernelTerminateThread"},
    {"ThreadManForUser", 0x293B45B8, "sceKernelGetThreadId"},
    {"ThreadManForUser", 0x94AA61EE, "sceKernelGetThreadCurrentPriority"},
    {"ThreadManForUser", 0x71BC9871, "sceKernelChangeThreadPriority"},
    {"ThreadManForUser", 0xEA748E31, "sceKernelChangeCurrentThreadAttr"},
    {"ThreadManForUser", 0x278C0DF5, "sceKernelWaitThreadEnd"},
    {"ThreadManForUser", 0x17C1684E, "sceKernelReferThreadStatus"},
    {"ThreadManForUser", 0x9944F31F, "sceKernelSuspendThread"},
    {"ThreadManForUser", 0x75156E8F, "sceKernelResumeThread"},
    {"ThreadManForUser", 0xCEADEB47, "sceKernelDelayThread"},
    {"ThreadManForUser", 0x68DA9E36, "sceKernelDelayThreadCB"},
    {"ThreadManForUser", 0x9ACE131E, "sceKernelSleepThread"},
    {"ThreadManForUser", 0x82826F70, "sceKernelSleepThreadCB"},
    {"ThreadManForUser", 0xD59EAD2F, "sceKernelWakeupThread"},
    {"ThreadManForUser", 0x369ED59D, "sceKernelGetSystemTimeLow"},
    {"ThreadManForUser", 0x82BC5777, "sceKernelGetSystemTimeWide"},
    {"ThreadManForUser", 0xDB738F35, "sceKernelGetSystemTime"},
    {"ThreadManForUser", 0x912354A7, "sceKernelRotateThreadReadyQueue"},
    {"ThreadManForUser", 0xE81CAF8F, "sceKernelCreateCallback"},
    {"ThreadManForUser", 0xEDBA5844, "sceKernelDeleteCallback"},
    {"ThreadManForUser", 0xC11BA8C4, "sceKernelNotifyCallback"},
    {"ThreadManForUser", 0x349D6D6C, "sceKernelCheckCallback"},
    {"Kernel_Library", 0x092968F4, "sceKernelCpuSuspendIntr"},
    {"Kernel_Library", 0x5F10D406, "sceKernelCpuResumeIntr"},
    {"Kernel_Library", 0x3B84732D, "sceKernelCpuResumeIntrWithSync"},
    {"InterruptManager", 0xCA04A2B9, "sceKernelRegisterSubIntrHandler"},
    {"InterruptManager", 0xD61E6961, "sceKernelReleaseSubIntrHandler"},
    {"InterruptManager", 0xFB8E22EC, "sceKernelEnableSubIntr"},
    {"InterruptManager", 0x8A389411, "sceKernelDisableSubIntr"},
};

// Tests derive from this to reach the kernel through its library rows. A new row needs only an
// entry in the table, since imports and indices both follow from it.
class LibraryTest : public KernelTest {
protected:
    // The order matters. The imports must be in the image before KernelTest::SetUp installs it.
    // That set-up also resets the kernel and its clock, so virtual time is switched on after it,
    // and binding comes last, once the image is in place.
    void SetUp() override {
        image_.imports.clear();
        for (const LibraryRow& row : kKernelRows) {
            // The size before the push is the row's index, so stubs lie 8 bytes apart: row 0 at
            // 0x08800000, row 1 at 0x08800008.
            u32 stub = 0x08800000 + static_cast<u32>(image_.imports.size()) * 8;
            image_.imports.push_back({row.library, row.nid, stub});
        }
        KernelTest::SetUp();
        // Pauses and timeouts order the threads; virtual time keeps that order under any load.
        kt2rt::kernel::setVirtualTimeForTesting(true);
        kt2rt::bindImports();
    }
    void TearDown() override {
        // Virtual time is switched on outside the fixture object and would otherwise outlast this
        // test and reach tests that do not ask for it.
        kt2rt::kernel::setVirtualTimeForTesting(false);
        KernelTest::TearDown();
    }

    // Calls the row with that name on context c with the arguments in a0 to a3, t0 to t3;
    // returns v0.
    static u32 call(PspContext* c, const char* name, std::initializer_list<u32> args = {}) {
        // The count ends as the row's position, or as the table's size when no name matches.
        u32 index = 0;
        for (const LibraryRow& row : kKernelRows) {
            if (std::strcmp(row.name, name) == 0) break;
            ++index;
        }
        EXPECT_LT(index, std::size(kKernelRows)) << name;
        // EXPECT_LT records a failure but does not stop, so this return keeps an index without an
        // import away from psp_hle_call. The odd value makes the caller's own comparison fail too.
        if (index >= std::size(kKernelRows)) return 0xDEADDEAD;
        // Register 4 is a0, so {flag, 1} puts flag in r4 and 1 in r5. Registers beyond the list
        // keep what they held before, so a row that reads more arguments than were passed sees
        // leftovers. Eight arguments, up to r11, is the most this convention carries.
        int reg = 4;
        for (u32 a : args) c->r[reg++] = a;
        psp_hle_call(c, index);
        return c->r[2];
    }

    // The same from the test itself, where no guest thread runs.
    u32 call(const char* name, std::initializer_list<u32> args = {}) {
        // The context lasts for the whole test, so registers carry over from one call to the next.
        // Only calls that finish at once belong here, as there is no guest thread to put to sleep.
        return call(&hostContext_, name, args);
    }

    // A guest string for names.
    static u32 guestText(u32 address, const char* text) {
        // The NUL is copied too. Returning the address lets the call stand inside an argument
        // list; two texts needed at the same time must have different addresses.
        std::memcpy(kt2rt::guestPointer(address), text, std::strlen(text) + 1);
        return address;
    }

    // v0 as text, for event logs.
    static std::string hex(u32 v) {
        // Eight digits and the NUL fit easily. There is no prefix or padding, so 0x800201b5 gives
        // "800201b5" and 0 gives "0", and expected log lines must be written that way.
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }

    // The current thread waits a while, so that others begin their waits first.
    static void pause(u64 us) {
        // This goes straight to the scheduler, not through a library row, and so leaves the
        // caller's argument registers alone. It must run on a guest thread, and under this fixture
        // the delay passes in virtual time.
        kt2rt::kernel::waitWithTimeout(static_cast<u32>(kt2rt::kernel::WaitType::Delay), 0, us,
                                       false);
    }

    // The braces zero every register, so each test starts from the same context.
    PspContext hostContext_{};
};

} // namespace kt2test

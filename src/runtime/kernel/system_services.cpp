/*
 * Answers guest calls for small system services, mostly with constants, since little hardware
 * state is modelled. A handler reads its arguments from the guest context, writes results into
 * guest memory through the range-checked store helpers and sets the return value. Each library has
 * a row table, a module that wraps it and a static registration object that hands the module over
 * at start-up. The state kept between calls is the volatile memory lock, the registered UMD
 * callback and an optional test clock, which feeds the calendar time calls but not the system
 * time.
 */
#include "runtime/kernel/system_services.h"

#include <cstring>
#include <iterator>

#include "runtime/core/clock.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/host_time.h"
#include "runtime/kernel/library_call.h"
#include "runtime/kernel/scheduler.h"

namespace kt2rt {

u64 systemTimeMicros() { return nowMicros() + 1000000; }

namespace kernel {

// Answers 0 when no guest thread is current, as in guest code started by a timer tick on the
// scheduler fiber.
void sceKernelGetThreadId(PspContext* c) { hleReturn(c, currentThreadId()); }

namespace {

constexpr u32 kErrorVolatileLocked = 0x802B0200;
constexpr u32 kVolatileAddress = 0x08400000;
// The region handed out runs from 0x08400000 up to, but not including, 0x08800000.
constexpr u32 kVolatileSize = 0x00400000;
// Used both as the drive status and as the argument of the UMD callback, so a game sees the same
// state either way.
constexpr u32 kUmdStateReady = 0x32;
constexpr u8 kEtherAddress[6] = {0x02, 0x4B, 0x54, 0x32, 0x00, 0x01};

// Null selects the host clock. It is separate from the scheduler's variable of the same name, so
// replacing one clock leaves the other running.
u64 (*testClock)() = nullptr;
// A plain flag with no owner and no nesting count: a single unlock frees it, whichever thread
// calls.
bool volatileLocked = false;
// The uid of the one registered callback, 0 when there is none. A new registration replaces the
// old one.
u32 umdCallback = 0;

u64 utcNow() { return testClock ? testClock() : hostUtcMicros(); }

// Fixed-size answers go only where there is guest memory for all of them; a row given a bad
// pointer still answers in v0.
void storeWord(u32 address, u32 value) {
    if (isGuestRange(address, 4)) storeGuestWord(address, value);
}

void storeBytes(u32 address, const void* bytes, u32 size) {
    if (isGuestRange(address, size)) std::memcpy(guestPointer(address), bytes, size);
}

// Stores the low 16 bits, low byte first, and drops the rest: 2024 is 0x07E8 and becomes E8 07.
void storeHalf(u8* out, u32 value) {
    out[0] = static_cast<u8>(value);
    out[1] = static_cast<u8>(value >> 8);
}

// A range the game passes: one region of guest memory, or nothing is touched.
bool checkedRange(const char* row, u32 address, u32 size) {
    if (isGuestRange(address, size)) return true;
    logMessage(kLogWarning, "KERNEL", "%s: %08x + %x is not guest memory; nothing done", row,
               address, size);
    return false;
}

// ---- Kernel_Library ----------------------------------------------------------------------------

void sceKernelMemset(PspContext* c) {
    u32 dst = hleArg(c, 0);
    u32 size = hleArg(c, 2);
    // A size of 0 skips the range check too, so an empty fill with an odd pointer logs no warning.
    // The destination is returned whether or not anything was written.
    if (size != 0 && checkedRange("sceKernelMemset", dst, size)) {
        // Only the low byte of the value counts, so 0x1FF fills with 0xFF.
        std::memset(guestPointer(dst), static_cast<int>(hleArg(c, 1) & 0xFF), size);
    }
    hleReturn(c, dst);
}

void sceKernelMemcpy(PspContext* c) {
    u32 dst = hleArg(c, 0);
    u32 src = hleArg(c, 1);
    u32 size = hleArg(c, 2);
    // Both ranges must pass before a byte moves. A bad destination ends the test early, so it logs
    // one warning even if the source is bad as well.
    if (size != 0 && checkedRange("sceKernelMemcpy", dst, size) &&
        checkedRange("sceKernelMemcpy", src, size)) {
        // The guest's ranges may overlap, which memcpy does not allow. Copying 8 bytes four bytes
        // upwards must still deliver the original source bytes.
        std::memmove(guestPointer(dst), guestPointer(src), size);
    }
    hleReturn(c, dst);
}

const HleFunction kKernelLibraryRows[] = {
    {0xA089ECA4, "sceKernelMemset", sceKernelMemset},
    {0x1839852A, "sceKernelMemcpy", sceKernelMemcpy},
    {0x293B45B8, "sceKernelGetThreadId", sceKernelGetThreadId},
};
HleModule kernelLibraryModule{"Kernel_Library", kKernelLibraryRows, std::size(kKernelLibraryRows),
                              nullptr};
HleRegistration kernelLibraryRegistration{kernelLibraryModule};

// ---- UtilsForUser ------------------------------------------------------------------------------

void sceKernelLibcTime(PspContext* c) {
    // Whole seconds, rounded down: 5700000 microseconds give 5. An output address of 0 means the
    // caller wants the return value alone.
    u32 seconds = static_cast<u32>(utcNow() / 1000000);
    if (hleArg(c, 0) != 0) storeWord(hleArg(c, 0), seconds);
    hleReturn(c, seconds);
}

void sceKernelLibcGettimeofday(PspContext* c) {
    // Read once for both words. Two readings could fall on either side of a second boundary and
    // make the pair wrong by almost a second.
    u64 now = utcNow();
    u32 tv = hleArg(c, 0);
    u32 tz = hleArg(c, 1);
    if (tv != 0) {
        storeWord(tv, static_cast<u32>(now / 1000000));
        // The remainder after whole seconds: 12345678 is stored as 12 and 345678.
        storeWord(tv + 4, static_cast<u32>(now % 1000000));
    }
    if (tz != 0) {
        // Both time zone words are zero, meaning no offset from UTC and no daylight saving.
        storeWord(tz, 0);
        storeWord(tz + 4, 0);
    }
    hleReturn(c, 0);
}

// Keeps the low 32 bits, so the value wraps about every 71.6 minutes (2^32 microseconds). Unsigned
// differences stay right across one wrap.
void sceKernelLibcClock(PspContext* c) { hleReturn(c, static_cast<u32>(systemTimeMicros())); }

// The data cache rows have nothing to do: handlers reach guest memory directly through host
// pointers, with no cache modelled in between.
const HleFunction kUtilsRows[] = {
    {0x27CC57F0, "sceKernelLibcTime", sceKernelLibcTime},
    {0x71EC4271, "sceKernelLibcGettimeofday", sceKernelLibcGettimeofday},
    {0x91E4F6A7, "sceKernelLibcClock", sceKernelLibcClock},
    {0x6AD345D7, "sceKernelSetGPO", hleReturnZero},
    {0x37FB5C42, "sceKernelGetGPI", hleReturnZero},
    {0x34B9FA9E, "sceKernelDcacheWritebackInvalidateRange", hleReturnZero},
    {0x3EE30821, "sceKernelDcacheWritebackRange", hleReturnZero},
    {0x79D1C3FA, "sceKernelDcacheWritebackAll", hleReturnZero},
    {0xB435DEC5, "sceKernelDcacheWritebackInvalidateAll", hleReturnZero},
};
HleModule utilsModule{"UtilsForUser", kUtilsRows, std::size(kUtilsRows), nullptr};
HleRegistration utilsRegistration{utilsModule};

// ---- sceSuspendForUser -------------------------------------------------------------------------

// (type, addrPtr, sizePtr); never waits, also for the blocking form.
void sceKernelVolatileMemLock(PspContext* c) {
    // A second lock fails at once and leaves the caller's output words untouched.
    if (volatileLocked) return hleReturn(c, kErrorVolatileLocked);
    volatileLocked = true;
    if (hleArg(c, 1) != 0) storeWord(hleArg(c, 1), kVolatileAddress);
    if (hleArg(c, 2) != 0) storeWord(hleArg(c, 2), kVolatileSize);
    hleReturn(c, 0);
}

void sceKernelVolatileMemUnlock(PspContext* c) {
    volatileLocked = false;
    hleReturn(c, 0);
}

// The blocking and the try form share one handler, so a caller of either must be ready for the
// error.
const HleFunction kSuspendRows[] = {
    {0x090CCB3F, "sceKernelPowerTick", hleReturnZero},
    {0x3E0271D3, "sceKernelVolatileMemLock", sceKernelVolatileMemLock},
    {0xA14F40B2, "sceKernelVolatileMemTryLock", sceKernelVolatileMemLock},
    {0xA569E425, "sceKernelVolatileMemUnlock", sceKernelVolatileMemUnlock},
    {0xEADB1BD7, "sceKernelPowerLock", hleReturnZero},
    {0x3AEE7261, "sceKernelPowerUnlock", hleReturnZero},
};
HleModule suspendModule{"sceSuspendForUser", kSuspendRows, std::size(kSuspendRows), nullptr};
HleRegistration suspendRegistration{suspendModule};

// ---- scePower ----------------------------------------------------------------------------------

void scePowerGetBatteryLifePercent(PspContext* c) { hleReturn(c, 100); }

// Registering a power callback stores nothing, so these rows never cause one to be notified.
const HleFunction kPowerRows[] = {
    {0x04B7766E, "scePowerRegisterCallback", hleReturnZero},
    {0xDFA8BAF8, "scePowerUnregisterCallback", hleReturnZero},
    {0xEBD177D6, "scePowerSetClockFrequency350", hleReturnZero},
    {0x737486F2, "scePowerSetClockFrequency", hleReturnZero},
    {0x2085D15D, "scePowerGetBatteryLifePercent", scePowerGetBatteryLifePercent},
    {0x87440F5E, "scePowerIsPowerOnline", hleReturnOne},
};
HleModule powerModule{"scePower", kPowerRows, std::size(kPowerRows), nullptr};
HleRegistration powerRegistration{powerModule};

// ---- sceRtc ------------------------------------------------------------------------------------

// The date record: u16 year, month, day, hour, minute, second, then u32 microseconds.
void sceRtcGetCurrentClockLocalTime(PspContext* c) {
    // Goes through utcNow, so a test clock also fixes the local date.
    LocalDateTime d = localDateTime(utcNow());
    u8 record[16];
    const u32 fields[6] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
    // Six halves fill bytes 0 to 11, the year at 0 and the second at 10, which leaves 12 to 15 for
    // the microseconds.
    for (int i = 0; i < 6; ++i) storeHalf(record + 2 * i, fields[i]);
    // The source has millisecond precision, so the last three digits are zero: 345 becomes 345000.
    u32 micros = d.millisecond * 1000;
    std::memcpy(record + 12, &micros, 4);
    storeBytes(hleArg(c, 0), record, sizeof record);
    hleReturn(c, 0);
}

const HleFunction kRtcRows[] = {
    {0xE7C27D1B, "sceRtcGetCurrentClockLocalTime", sceRtcGetCurrentClockLocalTime},
};
HleModule rtcModule{"sceRtc", kRtcRows, std::size(kRtcRows), nullptr};
HleRegistration rtcRegistration{rtcModule};

// ---- sceUmdUser: the disc is always in and ready -----------------------------------------------

void sceUmdActivate(PspContext* c) {
    // No drive state changes here. The callback is told straight away that the disc is ready, and
    // with none registered the call does nothing but succeed.
    if (umdCallback != 0) notifyCallback(umdCallback, kUmdStateReady);
    hleReturn(c, 0);
}

void sceUmdGetDriveStat(PspContext* c) { hleReturn(c, kUmdStateReady); }

void sceUmdRegisterUMDCallBack(PspContext* c) {
    umdCallback = hleArg(c, 0);
    hleReturn(c, 0);
}

void sceUmdUnRegisterUMDCallBack(PspContext* c) {
    // Clears the slot without comparing the uid passed in.
    umdCallback = 0;
    hleReturn(c, 0);
}

void sceUmdGetDiscInfo(PspContext* c) {
    if (hleArg(c, 0) != 0) {
        storeWord(hleArg(c, 0), 8);
        storeWord(hleArg(c, 0) + 4, 0x10);
    }
    hleReturn(c, 0);
}

// The wait rows return at once instead of blocking, which fits a drive that always reports ready.
const HleFunction kUmdRows[] = {
    {0xC6183D47, "sceUmdActivate", sceUmdActivate},
    {0x6B4A146C, "sceUmdGetDriveStat", sceUmdGetDriveStat},
    {0x46EBB729, "sceUmdCheckMedium", hleReturnOne},
    {0x8EF08FCE, "sceUmdWaitDriveStat", hleReturnZero},
    {0x4A9E5E29, "sceUmdWaitDriveStatCB", hleReturnZero},
    {0x56202973, "sceUmdWaitDriveStatWithTimer", hleReturnZero},
    {0x6AF9B50A, "sceUmdCancelWaitDriveStat", hleReturnZero},
    {0xAEE7404D, "sceUmdRegisterUMDCallBack", sceUmdRegisterUMDCallBack},
    {0xBD2BDE07, "sceUmdUnRegisterUMDCallBack", sceUmdUnRegisterUMDCallBack},
    {0x340B7686, "sceUmdGetDiscInfo", sceUmdGetDiscInfo},
    {0xE83742BA, "sceUmdDeactivate", hleReturnZero},
};
HleModule umdModule{"sceUmdUser", kUmdRows, std::size(kUmdRows), nullptr};
HleRegistration umdRegistration{umdModule};

// ---- StdioForUser, sceImpose, sceWlanDrv, sceOpenPSID ------------------------------------------

void sceKernelStderr(PspContext* c) { hleReturn(c, 2); }

// The three rows answer the usual descriptors 0, 1 and 2.
const HleFunction kStdioRows[] = {
    {0x172D316E, "sceKernelStdin", hleReturnZero},
    {0xA6BAB2E9, "sceKernelStdout", hleReturnOne},
    {0xF78BA90A, "sceKernelStderr", sceKernelStderr},
};
HleModule stdioModule{"StdioForUser", kStdioRows, std::size(kStdioRows), nullptr};
HleRegistration stdioRegistration{stdioModule};

const HleFunction kImposeRows[] = {
    {0x36AA6E91, "sceImposeSetLanguageMode", hleReturnZero},
};
HleModule imposeModule{"sceImpose", kImposeRows, std::size(kImposeRows), nullptr};
HleRegistration imposeRegistration{imposeModule};

void sceWlanGetEtherAddr(PspContext* c) {
    storeBytes(hleArg(c, 0), kEtherAddress, sizeof kEtherAddress);
    hleReturn(c, 0);
}

const HleFunction kWlanRows[] = {
    {0x0C622081, "sceWlanGetEtherAddr", sceWlanGetEtherAddr},
    {0xD7763699, "sceWlanGetSwitchState", hleReturnZero},
};
HleModule wlanModule{"sceWlanDrv", kWlanRows, std::size(kWlanRows), nullptr};
HleRegistration wlanRegistration{wlanModule};

void sceOpenPSIDGetOpenPSID(PspContext* c) {
    u8 id[16];
    // A fixed pattern, 0x10 up to 0x1F, so the id is the same on every run.
    for (u32 i = 0; i < sizeof id; ++i) id[i] = static_cast<u8>(0x10 + i);
    storeBytes(hleArg(c, 0), id, sizeof id);
    hleReturn(c, 0);
}

const HleFunction kOpenPsidRows[] = {
    {0xC69BEBCE, "sceOpenPSIDGetOpenPSID", sceOpenPSIDGetOpenPSID},
};
HleModule openPsidModule{"sceOpenPSID", kOpenPsidRows, std::size(kOpenPsidRows), nullptr};
HleRegistration openPsidRegistration{openPsidModule};

} // namespace

void setHostClockForTesting(u64 (*utcMicros)()) { testClock = utcMicros; }

// Part of resetKernelForTesting. The test clock is not cleared here, so a test that set one must
// restore it with null.
void resetSystemServicesForTesting() {
    volatileLocked = false;
    umdCallback = 0;
}

} // namespace kernel
} // namespace kt2rt

#pragma once
// Native faults of the game process turned into a readable fatal error, and the debugging aids
// built on the processor's hardware breakpoints.
//
// The report names the recompiled function ("f_%08x") that faulted, what was accessed and which
// guest thread ran. The report path is async-signal-safe: it formats into fixed buffers, takes no
// lock the faulting thread may hold and allocates nothing, so a fault inside the allocator, the
// log or the scheduler still gets its report.
//
// The aids, switched on by environment variables (hexadecimal guest addresses, "0x" allowed):
// KT2_WATCH logs each new writer of one guest word, KT2_BREAK and KT2_BREAK2 count calls of a
// recompiled function (logged at powers of two), KT2_PRINTF logs every call of the game's own
// printf-like routine on channel "GAMELOG". They belong to the emulation thread.

#include <cstddef>
#include <cstdint>

#include "kt2_runtime.h"
#include "psp_recomp.h"

namespace kt2rt {

// One row of the native-address map: where a recompiled function starts in the host executable.
struct NativeAddressRow {
    u64 native;
    u32 guest;
};

// Builds the native-address map from the image's function table and the direct forms (sorted by
// native start) and installs the handler of the fault signals, of abort() and of std::terminate;
// the calling thread gets its alternate signal stack. Installing again rebuilds the map. direct: the game's direct table
// (psp_recomp.h), count rows; boot passes what the executable exports.
void installCrashHandler(const Kt2GameImage* image, const PspDirectEntry* direct = nullptr,
                         u32 directCount = 0);

// The game executable's direct table (psp_direct_table), or null (count 0) when it has none.
const PspDirectEntry* gameDirectTable(u32* count);

// Where a breakpoint on the guest function at address goes: its direct form when it has one
// (f_ calls it, and calls inside the module enter it), else its f_; native 0 when address is not
// a function start.
struct BreakTarget {
    std::uintptr_t native = 0;
    bool direct = false;
    u64 params = 0; // the direct form's arguments
};
BreakTarget breakTarget(u32 address);

enum class CallConvention { SysV, Win64 };

// The integer argument registers of a host call at its callee's first instruction, in the
// order the convention assigns them (SysV: rdi, rsi, rdx, rcx, r8, r9; Win64: rcx, rdx, r8, r9),
// and the stack pointer there (pointing at the return address).
struct HostCall {
    std::uint64_t integer[6] = {};
    std::uintptr_t stack = 0;
};

// The guest register reg as a direct form with the arguments params received it at its entry;
// false when it is not one of them (the direct form does not read it).
bool directArgument(u64 params, u32 reg, CallConvention convention, const HostCall& call,
                    u32* value);

// "a0=%08x a1=%08x a2=%08x ra=%08x" of a break report: from the context for an f_ entry, from
// the arguments for a direct form, where "--------" stands for a register it does not receive.
std::size_t breakRegisterText(const PspContext& context, const BreakTarget& target,
                              CallConvention convention, const HostCall& call, char* out,
                              std::size_t size);

// The row whose native start is the greatest one not above address; null below the first row or
// when the map is empty.
const NativeAddressRow* findGuestByNativeAddress(u64 address);

// Gives the calling thread an alternate signal stack for the crash handler (once per thread; the
// stack is released when the thread ends). Every thread that runs guest code needs one, since a
// guest stack overflow leaves no room on the faulting stack; fibers share their thread's.
void installSignalStack();

// Arms the hardware breakpoints of the calling thread (the emulation thread) from KT2_WATCH,
// KT2_BREAK, KT2_BREAK2 and KT2_PRINTF; does nothing when none is set. Earlier breakpoints of
// ours are dropped first.
void armDebugRegisters();

// True when the system grants this process hardware breakpoints and a probe write to a watched
// word raises its trap; the text says why not.
bool hardwareBreakpointsAvailable(const char** reason);

// The text the printf capture logs for a call with these guest registers: the format at a0 with
// the arguments a1 to t3, written into out (always terminated). Returns its length.
std::size_t formatGuestPrintf(const PspContext& context, char* out, std::size_t size);

} // namespace kt2rt

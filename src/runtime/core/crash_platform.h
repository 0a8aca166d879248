#pragma once
// What the crash handler needs of the operating system, and what the platform's signal handler
// hands back to it. Everything called from a handler here is async-signal-safe.

#include <cstdint>

#include "psp_recomp.h"
#include "runtime/core/crash_handler.h"

namespace kt2rt {

// Exception codes of the report, as the game's players and their bug reports know them.
inline constexpr u32 kExceptionAccessViolation = 0xC0000005;
inline constexpr u32 kExceptionIllegalInstruction = 0xC000001D;
inline constexpr u32 kExceptionIntDivideByZero = 0xC0000094;
inline constexpr u32 kExceptionIntOverflow = 0xC0000095;
inline constexpr u32 kExceptionStackOverflow = 0xC00000FD;

struct NativeFault {
    u32 code = 0;
    bool hasAccess = false; // access violations with a known address
    bool write = false;
    std::uintptr_t accessAddress = 0;
    std::uintptr_t instruction = 0;
};

#if defined(_WIN32)
inline constexpr CallConvention kHostConvention = CallConvention::Win64;
#else
inline constexpr CallConvention kHostConvention = CallConvention::SysV;
#endif

// The hardware breakpoints, by register number.
enum class DebugRegister : int { Watch = 0, Break = 1, Printf = 2, Break2 = 3 };

// Implemented by the portable handler, called from the platform's signal handler.
[[noreturn]] void reportNativeFault(const NativeFault& fault);
// The same end for abort() (SIGABRT) and std::terminate, whose report starts with the cause.
[[noreturn]] void reportAbnormalEnd(const char* cause);
// A breakpoint of ours hit on this thread, at the entry of the function it was armed on: call
// holds that call's integer argument registers (the PspContext* first) and stack.
void handleDebugTrap(DebugRegister which, std::uintptr_t instruction, const HostCall& call);

// Platform side.
void installFaultSignals();
void installPlatformSignalStack();
// Remembers the address ranges of the process's executable image (not of the libraries).
void rememberExecutableImage();
bool inExecutableImage(std::uintptr_t address);

// Drops every breakpoint armed before.
void clearDebugRegisters();
// Arms one breakpoint on the calling thread: a 4-byte write watch for Watch, an execution
// breakpoint otherwise. False (with a reason) when the system refuses.
bool armDebugRegister(DebugRegister which, std::uintptr_t address, const char** reason);

// x86-64 integer division that raised a divide error: the divisor of the instruction at code,
// decoded with the interrupted registers (x86 numbering: rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi,
// r8 to r15); false when the instruction is not one this decoder knows.
bool decodeDivisor(const u8* code, const std::uint64_t (&registers)[16], std::uint64_t* divisor);

} // namespace kt2rt

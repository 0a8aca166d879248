// Fault signals, alternate signal stacks and hardware breakpoints on Linux.
//
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (abort(), std::terminate's end) always end in the
// report; SIGTRAP is ours only when one of
// our perf breakpoints raised it (si_code TRAP_PERF), anything else goes to the handler that was
// installed before ours, or to the default action. The handler runs with SA_NODEFER so that a
// fault while reporting re-enters it and ends the process at once instead of being stuck.
//
// Breakpoints are perf_event_open hardware breakpoints of the calling thread that raise a
// synchronous SIGTRAP on that thread (attr.sigtrap); their sig_data tells which one hit. An
// execution breakpoint traps before the function's first instruction runs, so the argument
// registers and the stack still hold the call's arguments (the PspContext* first); a write watch
// traps after the write.

#include <link.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/core/crash_handler.h"
#include "runtime/core/crash_platform.h"
#include "runtime/core/log_platform.h"
#include "runtime/kernel/fiber.h"

namespace kt2rt {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kSignalStackSize = 256 * 1024;
constexpr int kTrapPerf = 6; // si_code of a perf breakpoint's SIGTRAP (newer than the C library)
constexpr std::size_t kMaxImageRanges = 16;
constexpr int kDebugRegisters = 4;

struct sigaction previousActions[sizeof kFaultSignals / sizeof kFaultSignals[0]];
std::atomic<bool> handlerInstalled{false};

struct Range {
    std::uintptr_t start;
    std::uintptr_t end;
};
Range imageRanges[kMaxImageRanges];
std::size_t imageRangeCount = 0;

int debugRegisterFds[kDebugRegisters] = {-1, -1, -1, -1};

// The thread that is reporting a fault; a second fault on it while reporting ends it at once.
std::atomic<std::uintptr_t> reportingThread{0};

// The kernel's siginfo for SIGTRAP from a perf event: after si_addr, the event's sig_data.
struct PerfTrapInfo {
    int signo;
    int error;
    int code;
    int pad;
    void* address;
    unsigned long data;
    std::uint32_t type;
    std::uint32_t flags;
};
static_assert(sizeof(PerfTrapInfo) <= sizeof(siginfo_t));

// The alternate stack of one thread, released (after switching it off) when the thread ends.
struct SignalStack {
    void* memory = nullptr;
    ~SignalStack() {
        if (memory == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory)
            ::sigaltstack(&off, nullptr);
        ::munmap(memory, kSignalStackSize);
    }
};
thread_local SignalStack signalStack;

int signalIndex(int signal) {
    for (std::size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i) {
        if (kFaultSignals[i] == signal) return static_cast<int>(i);
    }
    return -1;
}

// Whatever handled the signal before us; the default action once we are gone.
void passOn(int signal, siginfo_t* info, void* context) {
    int index = signalIndex(signal);
    const struct sigaction& previous = previousActions[index];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // A fault raises again when the instruction is retried; a trap would not.
    if (signal == SIGTRAP) ::raise(signal);
}

void registersOf(const ucontext_t& uc, std::uint64_t (&out)[16]) {
    const greg_t* g = uc.uc_mcontext.gregs;
    const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint64_t>(g[order[i]]);
}

u32 divideErrorCode(const ucontext_t& uc, std::uintptr_t instruction) {
    std::uint64_t registers[16];
    registersOf(uc, registers);
    std::uint64_t divisor = 0;
    // x86 raises one divide error for both; a non-zero divisor means the quotient overflowed.
    if (decodeDivisor(reinterpret_cast<const u8*>(instruction), registers, &divisor) &&
        divisor != 0) {
        return kExceptionIntOverflow;
    }
    return kExceptionIntDivideByZero;
}

// A SIGTRAP: one of our breakpoints, whose hit carries on the call it stopped; someone else's
// trap is passed on.
void onTrapSignal(siginfo_t* info, void* raw) {
    PerfTrapInfo perf;
    std::memcpy(&perf, info, sizeof perf);
    if (perf.code != kTrapPerf || perf.data >= kDebugRegisters) {
        passOn(SIGTRAP, info, raw);
        return;
    }
    const greg_t* g = static_cast<const ucontext_t*>(raw)->uc_mcontext.gregs;
    HostCall call;
    const int order[6] = {REG_RDI, REG_RSI, REG_RDX, REG_RCX, REG_R8, REG_R9};
    for (int i = 0; i < 6; ++i) call.integer[i] = static_cast<std::uint64_t>(g[order[i]]);
    call.stack = static_cast<std::uintptr_t>(g[REG_RSP]);
    handleDebugTrap(static_cast<DebugRegister>(perf.data), static_cast<std::uintptr_t>(g[REG_RIP]),
                    call);
}

void onFaultSignal(int signal, siginfo_t* info, void* raw) {
    if (signal == SIGTRAP) {
        onTrapSignal(info, raw);
        return;
    }
    const ucontext_t& uc = *static_cast<const ucontext_t*>(raw);
    const greg_t* g = uc.uc_mcontext.gregs;
    std::uintptr_t instruction = static_cast<std::uintptr_t>(g[REG_RIP]);

    std::uintptr_t self = currentThreadToken();
    std::uintptr_t none = 0;
    if (!reportingThread.compare_exchange_strong(none, self) && none == self) {
        static const char kAgain[] = "Native exception while reporting a native exception\n";
        writeStandardError(kAgain, sizeof kAgain - 1);
        std::_Exit(1);
    }

    if (signal == SIGABRT) reportAbnormalEnd("abort() was called");

    NativeFault fault;
    fault.instruction = instruction;
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        if (kernel::isFiberStackOverflow(info->si_addr,
                                         reinterpret_cast<const void*>(g[REG_RSP]))) {
            fault.code = kExceptionStackOverflow;
            break;
        }
        fault.code = kExceptionAccessViolation;
        fault.hasAccess = true;
        fault.accessAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
        fault.write = signal == SIGSEGV && (g[REG_ERR] & 2) != 0; // page-fault error code: W
        break;
    case SIGILL:
        fault.code = kExceptionIllegalInstruction;
        break;
    case SIGFPE:
        if (info->si_code != FPE_INTDIV && info->si_code != FPE_INTOVF) {
            reportingThread.store(0);
            passOn(signal, info, raw);
            return;
        }
        fault.code = divideErrorCode(uc, instruction);
        break;
    default:
        break;
    }
    reportNativeFault(fault);
}

int collectImageRanges(dl_phdr_info* info, std::size_t, void*) {
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum && imageRangeCount < kMaxImageRanges; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        imageRanges[imageRangeCount++] = {start, start + ph.p_memsz};
    }
    return 1;
}

long perfEventOpen(perf_event_attr* attr) {
    return ::syscall(SYS_perf_event_open, attr, 0 /* this thread */, -1 /* any cpu */, -1,
                     PERF_FLAG_FD_CLOEXEC);
}

int openBreakpoint(DebugRegister which, std::uintptr_t address, u64 sigData) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.size = sizeof attr;
    if (which == DebugRegister::Watch) {
        attr.bp_type = HW_BREAKPOINT_W;
        attr.bp_len = HW_BREAKPOINT_LEN_4;
    } else {
        attr.bp_type = HW_BREAKPOINT_X;
        attr.bp_len = sizeof(long);
    }
    attr.bp_addr = address;
    attr.sample_period = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.sigtrap = 1;
    attr.remove_on_exec = 1; // the kernel asks it of synchronous traps
    attr.sig_data = sigData;
    return static_cast<int>(perfEventOpen(&attr));
}

constexpr u64 kProbeSigData = 0x70726f6265; // tells the probe's trap from a real one
std::atomic<int> probeTraps{0};

void countProbeTrap(int, siginfo_t* info, void*) {
    PerfTrapInfo trap;
    std::memcpy(&trap, info, sizeof trap);
    if (trap.code == kTrapPerf && trap.data == kProbeSigData) probeTraps.fetch_add(1);
}

const char* breakpointErrorText(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return "the system does not allow this process to use them";
    case ENOSYS:
    case ENOENT:
    case EOPNOTSUPP:
        return "the kernel has no hardware breakpoints";
    case ENOSPC:
        return "no free debug register";
    case EINVAL:
        return "the kernel refuses this breakpoint";
    default:
        return "perf_event_open failed";
    }
}

} // namespace

// The executable defines them when it has direct forms; the reference from this library makes the
// linker export them from the executable. Without them they stay null.
extern "C" {
extern const PspDirectEntry psp_direct_table[] __attribute__((weak));
extern const u32 psp_direct_table_count __attribute__((weak));
}

const PspDirectEntry* gameDirectTable(u32* count) {
    const bool present = &psp_direct_table_count != nullptr && psp_direct_table != nullptr;
    *count = present ? psp_direct_table_count : 0;
    return present ? psp_direct_table : nullptr;
}

void installFaultSignals() {
    if (handlerInstalled.exchange(true)) return;
    for (std::size_t i = 0; i < sizeof kFaultSignals / sizeof kFaultSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(kFaultSignals[i], &action, &previousActions[i]);
    }
}

void installPlatformSignalStack() {
    if (signalStack.memory != nullptr) return;
    void* memory = ::mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kSignalStackSize);
        return;
    }
    signalStack.memory = memory;
}

void rememberExecutableImage() {
    imageRangeCount = 0;
    ::dl_iterate_phdr(collectImageRanges, nullptr);
}

bool inExecutableImage(std::uintptr_t address) {
    for (std::size_t i = 0; i < imageRangeCount; ++i) {
        if (address >= imageRanges[i].start && address < imageRanges[i].end) return true;
    }
    return false;
}

void clearDebugRegisters() {
    for (int& fd : debugRegisterFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool armDebugRegister(DebugRegister which, std::uintptr_t address, const char** reason) {
    if (!hardwareBreakpointsAvailable(reason)) return false;
    int fd = openBreakpoint(which, address, static_cast<u64>(which));
    if (fd < 0) {
        *reason = breakpointErrorText(errno);
        return false;
    }
    int& slot = debugRegisterFds[static_cast<int>(which)];
    if (slot >= 0) ::close(slot);
    slot = fd;
    return true;
}

bool hardwareBreakpointsAvailable(const char** reason) {
    // Some virtual machines accept the event but never raise its trap, so the probe writes to a
    // watched word once and counts the traps that arrive.
    static volatile u32 probe = 0;
    int fd = openBreakpoint(DebugRegister::Watch, reinterpret_cast<std::uintptr_t>(&probe),
                            kProbeSigData);
    if (fd < 0) {
        *reason = breakpointErrorText(errno);
        return false;
    }
    struct sigaction counting {};
    counting.sa_sigaction = countProbeTrap;
    counting.sa_flags = SA_SIGINFO;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved {};
    ::sigaction(SIGTRAP, &counting, &saved);
    probeTraps.store(0);
    probe = probe + 1;
    ::close(fd);
    ::sigaction(SIGTRAP, &saved, nullptr);
    if (probeTraps.load() == 0) {
        *reason = "the kernel grants them but they never fire here";
        return false;
    }
    return true;
}

} // namespace kt2rt

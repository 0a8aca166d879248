// Native exceptions, the reporting stack and hardware breakpoints on Windows.
//
// A vectored exception handler sees every exception first. Access violations, illegal or
// privileged instructions, integer division faults and stack overflows end in the report; single
// steps raised by one of our debug registers go to the breakpoint handler and execution goes on;
// everything else is left to the handlers further down the chain. abort() raises no exception:
// the C library's SIGABRT handler takes it to the same report.
//
// A stack overflow leaves next to no room on the faulting stack, so the report runs on a stack of
// its own for each thread (as a signal handler runs on its alternate stack on Linux).
//
// Breakpoints are the debug registers of the calling thread, set through SetThreadContext; the
// processor raises a single-step exception and DR6 tells which register hit. An execution
// breakpoint traps before the function's first instruction runs, so the argument registers and
// the stack still hold the call's arguments (RCX the PspContext*); the resume flag lets that
// instruction run on return. A write watch traps after
// the write.

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "runtime/core/crash_handler.h"
#include "runtime/core/crash_platform.h"
#include "runtime/core/log_platform.h"

namespace kt2rt {
namespace {

constexpr std::size_t kReportStackSize = 256 * 1024;
constexpr int kDebugRegisters = 4;
constexpr DWORD64 kResumeFlag = 0x10000;

std::atomic<bool> handlerInstalled{false};
std::uintptr_t imageStart = 0;
std::uintptr_t imageEnd = 0;

// The thread that is reporting a fault; a second fault on it while reporting ends it at once.
std::atomic<std::uintptr_t> reportingThread{0};

// The debug registers we armed on a thread: addresses and the DR7 enable bits.
struct ArmedRegisters {
    DWORD64 address[kDebugRegisters] = {};
    DWORD64 control = 0;
};

// What the exception handler needs of one thread. The handler finds it through a slot of the
// system's own thread storage: mingw-w64 emulates thread_local with an allocation at a thread's
// first use, which must not happen inside the handler. Made at the thread's first arming or
// report-stack set-up, released when the thread ends.
struct ThreadFaultState {
    void* reportStack = nullptr;
    NativeFault pendingFault;
    ArmedRegisters armed;
    // While the probe runs, its single steps are counted instead of handled. Atomic: the handler
    // changes it between two plain accesses of the probe.
    std::atomic<int> probeTraps{-1};
};

// The slot, made at the first use outside the handler; constant-initialised, so that no static
// of another file that arms a thread early finds it unset.
std::atomic<DWORD> gStateSlot{TLS_OUT_OF_INDEXES};

DWORD stateSlot() {
    static const DWORD slot = [] {
        const DWORD made = ::TlsAlloc();
        gStateSlot.store(made);
        return made;
    }();
    return slot;
}

// The calling thread's state in the handler; null on a thread that never made one.
ThreadFaultState* handlerState() {
    const DWORD slot = gStateSlot.load();
    return slot == TLS_OUT_OF_INDEXES ? nullptr
                                      : static_cast<ThreadFaultState*>(::TlsGetValue(slot));
}

// Owns the calling thread's state; its thread_local is touched only outside the handler.
class ThreadFaultStateOwner {
public:
    ThreadFaultState& state() {
        if (state_ == nullptr) {
            state_ = new ThreadFaultState;
            if (const DWORD slot = stateSlot(); slot != TLS_OUT_OF_INDEXES)
                ::TlsSetValue(slot, state_);
        }
        return *state_;
    }
    ~ThreadFaultStateOwner() {
        if (state_ == nullptr) return;
        if (const DWORD slot = stateSlot(); slot != TLS_OUT_OF_INDEXES)
            ::TlsSetValue(slot, nullptr);
        if (state_->reportStack != nullptr) ::VirtualFree(state_->reportStack, 0, MEM_RELEASE);
        delete state_;
    }

private:
    ThreadFaultState* state_ = nullptr;
};
thread_local ThreadFaultStateOwner stateOwner;

ThreadFaultState& threadState() { return stateOwner.state(); }

[[noreturn]] void reportPending() { reportNativeFault(handlerState()->pendingFault); }

// Continues on the report stack; the faulting stack is never touched again.
[[noreturn]] void reportOnOwnStack(const NativeFault& fault) {
    ThreadFaultState* state = handlerState();
    if (state == nullptr || state->reportStack == nullptr) reportNativeFault(fault);
    state->pendingFault = fault;
    char* top = static_cast<char*>(state->reportStack) + kReportStackSize;
    // 16-byte aligned at the call, with the 32 bytes of shadow space the callee may use.
    asm volatile("mov %0, %%rsp\n\t"
                 "sub $40, %%rsp\n\t"
                 "call *%1\n\t"
                 "ud2\n\t"
                 :
                 : "r"(top), "r"(&reportPending)
                 : "memory");
    __builtin_unreachable();
}

bool fatalCode(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// A single-step exception: the probe's or one of our breakpoints', whose hit carries on the call
// it stopped; someone else's goes on down the handlers.
LONG onSingleStep(CONTEXT& context) {
    const DWORD64 hits = context.Dr6 & 0xF;
    ThreadFaultState* state = handlerState();
    if (state == nullptr) return EXCEPTION_CONTINUE_SEARCH; // this thread armed nothing
    if (state->probeTraps.load() >= 0 && hits != 0) {
        state->probeTraps.fetch_add(1);
        context.Dr6 = 0;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    for (int i = 0; i < kDebugRegisters; ++i) {
        if ((hits & (1u << i)) == 0 || (state->armed.control & (1u << (2 * i))) == 0) continue;
        context.Dr6 = 0;
        HostCall call;
        call.integer[0] = context.Rcx;
        call.integer[1] = context.Rdx;
        call.integer[2] = context.R8;
        call.integer[3] = context.R9;
        call.stack = static_cast<std::uintptr_t>(context.Rsp);
        handleDebugTrap(static_cast<DebugRegister>(i), static_cast<std::uintptr_t>(context.Rip),
                        call);
        // An execution breakpoint would hit again on the same instruction.
        context.EFlags |= kResumeFlag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    CONTEXT& context = *pointers->ContextRecord;
    if (record.ExceptionCode == EXCEPTION_SINGLE_STEP) return onSingleStep(context);
    if (!fatalCode(record.ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    const std::uintptr_t instruction = static_cast<std::uintptr_t>(context.Rip);

    const std::uintptr_t self = currentThreadToken();
    std::uintptr_t none = 0;
    if (!reportingThread.compare_exchange_strong(none, self) && none == self) {
        static const char kAgain[] = "Native exception while reporting a native exception\n";
        writeStandardError(kAgain, sizeof kAgain - 1);
        ::TerminateProcess(::GetCurrentProcess(), 1);
    }

    NativeFault fault;
    fault.code = static_cast<u32>(record.ExceptionCode);
    fault.instruction = instruction;
    if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
         record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record.NumberParameters >= 2) {
        fault.code = kExceptionAccessViolation;
        fault.hasAccess = true;
        fault.write = record.ExceptionInformation[0] == 1;
        fault.accessAddress = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
    }
    reportOnOwnStack(fault);
}

void onAbort(int) { reportAbnormalEnd("abort() was called"); }

// Writes the armed registers into the calling thread's context.
bool applyDebugRegisters() {
    const ArmedRegisters& armed = threadState().armed;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_DEBUG_REGISTERS;
    context.Dr0 = armed.address[0];
    context.Dr1 = armed.address[1];
    context.Dr2 = armed.address[2];
    context.Dr3 = armed.address[3];
    context.Dr6 = 0;
    context.Dr7 = armed.control;
    return ::SetThreadContext(::GetCurrentThread(), &context) != 0;
}

// DR7 bits of one register: local enable, then kind and length. An execution breakpoint has
// length 1 (bits 00); a watch is a 4-byte write watch.
DWORD64 controlBits(DebugRegister which) {
    const int i = static_cast<int>(which);
    DWORD64 bits = DWORD64{1} << (2 * i);
    if (which == DebugRegister::Watch) bits |= DWORD64{0x1 | 0xC} << (16 + 4 * i);
    return bits;
}

DWORD64 controlMask(int i) { return (DWORD64{3} << (2 * i)) | (DWORD64{0xF} << (16 + 4 * i)); }

} // namespace

const PspDirectEntry* gameDirectTable(u32* count) {
    // The game exports its direct table; a game without one has none.
    HMODULE game = ::GetModuleHandleW(nullptr);
    const auto* rows =
        reinterpret_cast<const PspDirectEntry*>(::GetProcAddress(game, "psp_direct_table"));
    const auto* rowCount =
        reinterpret_cast<const u32*>(::GetProcAddress(game, "psp_direct_table_count"));
    *count = rows != nullptr && rowCount != nullptr ? *rowCount : 0;
    return *count != 0 ? rows : nullptr;
}

void installFaultSignals() {
    if (handlerInstalled.exchange(true)) return;
    ::AddVectoredExceptionHandler(1, onException);
    std::signal(SIGABRT, onAbort);
}

void installPlatformSignalStack() {
    ThreadFaultState& state = threadState();
    if (state.reportStack != nullptr) return;
    state.reportStack =
        ::VirtualAlloc(nullptr, kReportStackSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void rememberExecutableImage() {
    // The image of the process: its headers say how far it extends.
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    imageStart = imageEnd = 0;
    if (base == nullptr) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    imageStart = reinterpret_cast<std::uintptr_t>(base);
    imageEnd = imageStart + nt->OptionalHeader.SizeOfImage;
}

bool inExecutableImage(std::uintptr_t address) {
    return address >= imageStart && address < imageEnd;
}

void clearDebugRegisters() {
    ArmedRegisters& armed = threadState().armed;
    if (armed.control == 0) return;
    armed = ArmedRegisters{};
    applyDebugRegisters();
}

bool armDebugRegister(DebugRegister which, std::uintptr_t address, const char** reason) {
    if (!hardwareBreakpointsAvailable(reason)) return false;
    const int i = static_cast<int>(which);
    ArmedRegisters& armed = threadState().armed;
    armed.address[i] = address;
    armed.control = (armed.control & ~controlMask(i)) | controlBits(which);
    if (!applyDebugRegisters()) {
        armed.address[i] = 0;
        armed.control &= ~controlMask(i);
        *reason = "the system refuses to set this thread's debug registers";
        return false;
    }
    return true;
}

bool hardwareBreakpointsAvailable(const char** reason) {
    // A system may accept the registers but never raise their trap, so the probe writes to a
    // watched word once and counts the traps that arrive. It borrows the watch register.
    installFaultSignals();
    static volatile u32 probe = 0;
    ThreadFaultState& state = threadState();
    ArmedRegisters& armed = state.armed;
    const ArmedRegisters saved = armed;
    armed.address[0] = reinterpret_cast<DWORD64>(&probe);
    armed.control = (armed.control & ~controlMask(0)) | controlBits(DebugRegister::Watch);
    if (!applyDebugRegisters()) {
        armed = saved;
        *reason = "the system refuses to set this thread's debug registers";
        return false;
    }
    state.probeTraps.store(0);
    probe = probe + 1;
    const int traps = state.probeTraps.load();
    state.probeTraps.store(-1);
    armed = saved;
    applyDebugRegisters();
    if (traps == 0) {
        *reason = "the system grants them but they never fire here";
        return false;
    }
    return true;
}

} // namespace kt2rt

// The crash report and the debug aids, above the platform's signal handling.
//
// Everything reached from reportNativeFault and handleDebugTrap runs inside a signal handler:
// texts are built with FixedText into buffers on the alternate stack, the map and the writer list
// are plain arrays, and nothing here allocates or takes a lock.

#include "runtime/core/crash_handler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "runtime/core/crash_platform.h"
#include "runtime/core/fixed_text.h"
#include "runtime/core/guest_calls.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace kt2rt {
namespace {

// A report joins the access and place texts with fixed words, the thread name and the log hint, so
// kReportSize has to stay well above kWhereSize plus kAccessSize (160 + 96 of 1024 bytes).
constexpr std::size_t kWhereSize = 160;
constexpr std::size_t kAccessSize = 96;
constexpr std::size_t kReportSize = 1024;
constexpr std::size_t kGuestTextMax = 256;
// Must stay at least kGuestTextMax, so that a %s argument of full length fits in one piece.
constexpr std::size_t kPrintfPieceMax = 299;
constexpr std::size_t kPrintfTextSize = 2048;
// Registers 5 to 11, the ones after the format address in register 4; arguments a caller put on
// the guest stack are not read.
constexpr int kPrintfArgs = 7;
constexpr std::size_t kMaxWatchWriters = 64;

// Built before the handler is installed and never changed while it is.
std::vector<NativeAddressRow> nativeMap;
std::vector<PspDirectEntry> directForms; // by guest address

// What each breakpoint was armed on; only the emulation thread arms and hits them.
BreakTarget armedTargets[4];

// The debug aids' state; only the emulation thread's breakpoints touch it.
u32 watchAddress = 0;
u64 breakCounts[2] = {0, 0};
// One key per writer already logged: the native start of a recompiled function, or the exact
// instruction address for host code.
u64 watchWriters[kMaxWatchWriters];
std::size_t watchWriterCount = 0;

// A guest string copied byte by byte (each address masked on its own), at most maxLen bytes.
void putGuestString(FixedText& out, u32 address, std::size_t maxLen) {
    // A null guest pointer adds nothing, so a %s with address 0 prints as empty text.
    if (address == 0 || guestBase == nullptr) return;
    for (std::size_t i = 0; i < maxLen; ++i) {
        char c = static_cast<char>(*guestPointer(address + static_cast<u32>(i)));
        if (c == '\0') return;
        out.put(c);
    }
}

// Reads 0 while guest memory is not mapped; memcpy lets the watched address have any alignment.
u32 readGuestWord(u32 address) {
    u32 value = 0;
    if (guestBase != nullptr) std::memcpy(&value, guestPointer(address), sizeof value);
    return value;
}

// The map row for an instruction of the executable image; null outside it.
const NativeAddressRow* recompiledFunctionAt(std::uintptr_t instruction) {
    // The image test comes first because the map holds only function starts: without it, an
    // address in a system library above the last row would be credited to the last function.
    return inExecutableImage(instruction) ? findGuestByNativeAddress(instruction) : nullptr;
}

// Accepts hex with or without 0x. Text with no hex digits gives 0, which the callers treat as
// nothing to arm; a value wider than 32 bits keeps its low half.
u32 parseHexAddress(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<u32>(std::strtoull(text, nullptr, 16));
}

void logBreak(int counter, const PspContext* c, const BreakTarget& target, const HostCall& call) {
    u64 count = ++breakCounts[counter];
    // A power of two has a single bit set, so calls 1, 2, 4, 8 and so on are logged and a function
    // called every frame cannot flood the log. Call 6 is skipped: 6 & 5 is 4.
    if ((count & (count - 1)) != 0) return;
    char registers[64];
    breakRegisterText(*c, target, kHostConvention, call, registers, sizeof registers);
    logMessage(kLogInfo, "WATCH", "break%s function called %llu times (%s)",
               counter == 0 ? "" : "2", static_cast<unsigned long long>(count), registers);
}

void logWatchWrite(std::uintptr_t instruction) {
    const NativeAddressRow* row = recompiledFunctionAt(instruction);
    // Keying on the function start makes several stores in one recompiled function count as one
    // writer, while each host instruction counts on its own.
    u64 key = row ? row->native : instruction;
    for (std::size_t i = 0; i < watchWriterCount; ++i) {
        if (watchWriters[i] == key) return;
    }
    // Once the list is full, new writers are dropped silently, because without a slot to remember
    // them they would be logged on every write.
    if (watchWriterCount >= kMaxWatchWriters) return;
    watchWriters[watchWriterCount++] = key;
    logMessage(kLogInfo, "WATCH", "write to %08x by %s%08x (value now %08x)", watchAddress,
               row ? "f_" : "host ", row ? row->guest : static_cast<u32>(instruction),
               readGuestWord(watchAddress));
}

// The report's last lines, then the end every fault takes.
[[noreturn]] void endReport(FixedText& report) {
    // Null while no guest thread is current, which the report shows as the scheduler.
    const kernel::Thread* thread = kernel::currentThread();
    report.put("\nthread: ");
    report.put(thread ? thread->name.c_str() : "(scheduler)");
    report.put("\n\nSee kt3recomp.log for details.");
    fatalFromSignalHandler(report.c_str());
}

// std::terminate (an uncaught exception, a joinable thread destroyed) ends the game as abort()
// would, with what is known of its cause.
[[noreturn]] void onTerminate() {
    // Half of the report's size, so that a long exception text still leaves room for the thread
    // name and the log hint that endReport adds.
    char causeBuffer[kReportSize / 2];
    FixedText cause(causeBuffer, sizeof causeBuffer);
    cause.put("std::terminate called ");
    if (std::exception_ptr pending = std::current_exception()) {
        try {
            // Rethrowing is the way to reach the exception's type; its text is copied inside the
            // catch block, while the exception object is certain to be alive.
            std::rethrow_exception(pending);
        } catch (const std::exception& e) {
            cause.put("after an uncaught exception: ");
            cause.put(e.what());
        } catch (...) {
            cause.put("after an uncaught exception of an unknown type");
        }
    } else {
        cause.put("without an active exception");
    }
    reportAbnormalEnd(cause.c_str());
}

// Returns false only when the platform refuses the register, with *reason then telling why. An
// unset variable, a zero address or an address that is no function start counts as success, so
// that the caller goes on to the next variable.
bool armFromEnvironment(const char* variable, DebugRegister which, const char** reason) {
    const char* text = std::getenv(variable);
    if (text == nullptr) return true;
    u32 address = parseHexAddress(text);
    if (which == DebugRegister::Watch) {
        if (address == 0 || guestBase == nullptr) return true;
        // Stored before the register is armed, since the trap handler ignores watch hits while
        // this is 0; the break targets below follow the same order.
        watchAddress = address;
        return armDebugRegister(which, reinterpret_cast<std::uintptr_t>(guestPointer(address)),
                                reason);
    }
    const BreakTarget target = breakTarget(address);
    if (target.native == 0) return true; // not a function start: nothing to break on
    armedTargets[static_cast<int>(which)] = target;
    return armDebugRegister(which, target.native, reason);
}

} // namespace

// Builds both lookup tables in local vectors and moves them in before any handler is installed, so
// a fault cannot meet a half-sorted table. Either source may be null: a missing image or direct
// table just adds no rows.
void installCrashHandler(const Kt2GameImage* image, const PspDirectEntry* direct, u32 directCount) {
    std::vector<NativeAddressRow> rows;
    if (image != nullptr && image->funcs != nullptr) {
        rows.reserve(image->funcCount + directCount);
        for (u32 i = 0; i < image->funcCount; ++i) {
            rows.push_back({reinterpret_cast<u64>(image->funcs[i].fn), image->funcs[i].addr});
        }
    }
    // A fault in a direct form is named after its own row, wherever the compiler put it.
    std::vector<PspDirectEntry> forms(direct, direct + (direct != nullptr ? directCount : 0));
    for (const PspDirectEntry& form : forms)
        rows.push_back({reinterpret_cast<u64>(form.fn), form.addr});
    // findGuestByNativeAddress searches by native address and breakTarget by guest address, hence
    // one table in each order.
    std::sort(rows.begin(), rows.end(), [](const NativeAddressRow& a, const NativeAddressRow& b) {
        return a.native < b.native;
    });
    std::sort(forms.begin(), forms.end(),
              [](const PspDirectEntry& a, const PspDirectEntry& b) { return a.addr < b.addr; });
    nativeMap = std::move(rows);
    directForms = std::move(forms);
    rememberExecutableImage();
    // The alternate stack comes before the fault signals, because their handlers build the report
    // in buffers on it.
    installSignalStack();
    installFaultSignals();
    std::set_terminate(onTerminate);
}

// Finds the last function that starts at or below the address. With starts at 0x1000 and 0x1400,
// 0x13F0 gives the row of 0x1000, and 0x0FFF gives null. Rows carry no end, so an address past the
// last function still gets the last row; callers must check the range first.
const NativeAddressRow* findGuestByNativeAddress(u64 address) {
    auto after =
        std::upper_bound(nativeMap.begin(), nativeMap.end(), address,
                         [](u64 a, const NativeAddressRow& row) { return a < row.native; });
    return after == nativeMap.begin() ? nullptr : &*(after - 1);
}

void installSignalStack() { installPlatformSignalStack(); }

// Resolves a guest function start to the native code to break on, preferring the direct form when
// there is one. A result with native 0 means that no function starts at this address. params then
// tells which guest registers arrive as native arguments.
BreakTarget breakTarget(u32 address) {
    BreakTarget target;
    GuestFunction fn = findGuestFunction(address);
    if (fn == nullptr) return target;
    target.native = reinterpret_cast<std::uintptr_t>(fn);
    auto form = std::lower_bound(directForms.begin(), directForms.end(), address,
                                 [](const PspDirectEntry& e, u32 a) { return e.addr < a; });
    if (form != directForms.end() && form->addr == address && form->fn != nullptr) {
        target.native = reinterpret_cast<std::uintptr_t>(form->fn);
        target.direct = true;
        target.params = form->params;
    }
    return target;
}

// Finds the guest register reg among the native arguments of a direct form, valid only at the
// function's first instruction, where call.stack still points at the return address. Returns false
// and leaves *value untouched when params lacks the register.
bool directArgument(u64 params, u32 reg, CallConvention convention, const HostCall& call,
                    u32* value) {
    if (reg == 0 || reg >= 64 || ((params >> reg) & 1) == 0) return false;
    // The context is argument 0; then one argument per register of params, in ascending order.
    // SysV gives integers and floats registers of their own kinds and puts the rest on the stack
    // in order; Win64 gives the first four arguments a register by position and the rest a stack
    // slot above the 32 bytes of shadow space. Either way a stack argument takes 8 bytes, a u32
    // in their low half.
    u32 position = 1, integers = 1, floats = 0, stackSlot = 0;
    // With registers 4 to 10 in params, SysV passes 4 to 8 in integer registers 1 to 5, then 9 at
    // stack + 8 and 10 at stack + 16. Win64 passes 4 to 6 in positions 1 to 3 and 7 at stack + 40.
    // Registers before reg must be walked too, since each one moves the later slots.
    for (u32 r = 1; r < 64; ++r) {
        if (((params >> r) & 1) == 0) continue;
        const bool isFloat = r >= 32;
        std::uintptr_t slot = 0;
        bool inRegister = false;
        u32 registerIndex = 0;
        if (convention == CallConvention::Win64) {
            inRegister = position < 4;
            registerIndex = position;
            if (!inRegister) slot = call.stack + 8 + 32 + 8 * (position - 4);
        } else {
            // A float takes from its own count and leaves the integer registers alone; only
            // arguments that found no register advance stackSlot.
            u32& used = isFloat ? floats : integers;
            inRegister = used < (isFloat ? 8u : 6u);
            registerIndex = used;
            if (inRegister) ++used;
            else slot = call.stack + 8 + 8 * stackSlot++;
        }
        ++position;
        if (r != reg) continue;
        if (inRegister) {
            *value = static_cast<u32>(call.integer[registerIndex]);
        } else {
            std::memcpy(value, reinterpret_cast<const void*>(slot), sizeof *value);
        }
        return true;
    }
    return false;
}

std::size_t breakRegisterText(const PspContext& context, const BreakTarget& target,
                              CallConvention convention, const HostCall& call, char* out,
                              std::size_t size) {
    static const struct {
        const char* name;
        u32 reg;
    } kShown[] = {{"a0=", 4}, {" a1=", 5}, {" a2=", 6}, {" ra=", 31}};
    FixedText text(out, size);
    for (const auto& shown : kShown) {
        text.put(shown.name);
        u32 value = context.r[shown.reg];
        // In a direct form the context may hold an older value, so a register that is not among
        // the arguments is shown as dashes instead of a misleading number.
        if (target.direct && !directArgument(target.params, shown.reg, convention, call, &value)) {
            text.put("--------");
        } else {
            text.hex(value, 8);
        }
    }
    return text.size();
}

void reportNativeFault(const NativeFault& fault) {
    char whereBuffer[kWhereSize];
    FixedText where(whereBuffer, sizeof whereBuffer);
    if (const NativeAddressRow* row = recompiledFunctionAt(fault.instruction)) {
        where.put("guest function f_");
        where.hex(row->guest, 8);
        where.put(" (+0x");
        where.hex(fault.instruction - row->native);
        where.put(" native)");
    } else {
        where.put("outside recompiled code");
    }

    char accessBuffer[kAccessSize];
    FixedText access(accessBuffer, sizeof accessBuffer);
    if (fault.hasAccess) {
        access.put(fault.write ? "writing" : "reading");
        std::uintptr_t base = reinterpret_cast<std::uintptr_t>(guestBase);
        // The lower bound is tested before the subtraction, which would wrap for an address below
        // the guest memory. An access at guestBase + 0x08804000 is reported as PSP address
        // 0x08804000; one outside the range is given as a host address.
        if (guestBase != nullptr && fault.accessAddress >= base &&
            fault.accessAddress - base < kGuestMemorySize) {
            access.put(" PSP address 0x");
            access.hex(fault.accessAddress - base, 8);
        } else {
            access.put(" host address ");
            access.pointer(fault.accessAddress);
        }
    }

    char reportBuffer[kReportSize];
    FixedText report(reportBuffer, sizeof reportBuffer);
    report.put("Native exception 0x");
    report.hex(fault.code, 8);
    report.put(' ');
    report.putText(access);
    report.put("\nat ");
    report.pointer(fault.instruction);
    report.put(", ");
    report.putText(where);
    endReport(report);
}

void reportAbnormalEnd(const char* cause) {
    char reportBuffer[kReportSize];
    FixedText report(reportBuffer, sizeof reportBuffer);
    report.put(cause);
    endReport(report);
}

void handleDebugTrap(DebugRegister which, std::uintptr_t instruction, const HostCall& call) {
    const PspContext* context = reinterpret_cast<const PspContext*>(call.integer[0]);
    // At a function breakpoint the first native argument is the context. A watch hit can come at
    // any instruction, where that register holds something unrelated, so it is neither checked nor
    // read there.
    if (context == nullptr && which != DebugRegister::Watch) return;
    const BreakTarget& target = armedTargets[static_cast<int>(which)];
    switch (which) {
    case DebugRegister::Printf: {
        // A direct form receives the registers it reads as arguments; the context may be older.
        PspContext received = *context;
        // Overlays the copy with the arguments that were really passed; registers missing from
        // params keep the context's value. The copy is needed because the game's own context must
        // not change.
        for (u32 r = 1; target.direct && r < 32; ++r)
            directArgument(target.params, r, kHostConvention, call, &received.r[r]);
        char text[kPrintfTextSize];
        formatGuestPrintf(received, text, sizeof text);
        logMessage(kLogInfo, "GAMELOG", "%s", text);
        break;
    }
    case DebugRegister::Break:
        logBreak(0, context, target, call);
        break;
    case DebugRegister::Break2:
        logBreak(1, context, target, call);
        break;
    case DebugRegister::Watch:
        // Zero means that nothing is watched, as after a failed arming.
        if (watchAddress != 0) logWatchWrite(instruction);
        break;
    }
}

void armDebugRegisters() {
    const char* watch = std::getenv("KT2_WATCH");
    const char* breakText = std::getenv("KT2_BREAK");
    // With none of the variables set, the debug registers are left untouched.
    if (!watch && !breakText && !std::getenv("KT2_PRINTF") && !std::getenv("KT2_BREAK2")) return;
    // Old registers, watch address and targets go first, so that a variable that is now unset or
    // no longer resolves leaves nothing armed from an earlier call.
    clearDebugRegisters();
    watchAddress = 0;
    for (BreakTarget& target : armedTargets) target = BreakTarget{};
    const char* reason = "";
    // The chain stops at the first refusal, so reason belongs to the register that failed.
    bool armed = armFromEnvironment("KT2_WATCH", DebugRegister::Watch, &reason) &&
                 armFromEnvironment("KT2_BREAK", DebugRegister::Break, &reason) &&
                 armFromEnvironment("KT2_BREAK2", DebugRegister::Break2, &reason) &&
                 armFromEnvironment("KT2_PRINTF", DebugRegister::Printf, &reason);
    if (!armed) {
        // Takes back registers armed before the one that failed: the aids work together or not at
        // all, as the message says.
        clearDebugRegisters();
        watchAddress = 0;
        logMessage(kLogWarning, "WATCH",
                   "hardware breakpoints are not available (%s): KT2_WATCH, KT2_BREAK, KT2_BREAK2 "
                   "and KT2_PRINTF do nothing",
                   reason);
        return;
    }
    logMessage(kLogInfo, "WATCH", "debug registers armed (watch=%s break=%s)", watch ? watch : "-",
               breakText ? breakText : "-");
}

// Rebuilds the text of a guest printf call from the registers at its entry: the format address in
// register 4, the arguments from register 5 on. Returns the length after the line ends are
// trimmed.
std::size_t formatGuestPrintf(const PspContext& c, char* out, std::size_t size) {
    char formatBuffer[kGuestTextMax + 1];
    FixedText format(formatBuffer, sizeof formatBuffer);
    putGuestString(format, c.r[4], kGuestTextMax);
    const char* f = format.c_str();
    std::size_t length = format.size();

    FixedText text(out, size);
    int nextArg = 0;
    // Past the last register argument this yields 0, which %s turns into empty text and %x into
    // zero.
    auto takeArg = [&]() -> u32 { return nextArg < kPrintfArgs ? c.r[5 + nextArg++] : 0; };
    for (std::size_t i = 0; i < length; ++i) {
        if (f[i] != '%') {
            text.put(f[i]);
            continue;
        }
        // A lone % at the end of the format is printed as it is.
        if (i + 1 == length) {
            text.put('%');
            break;
        }
        // Flags, width, precision and l are skipped and not applied, so %08x prints like %x. The
        // format holds no zero byte, as the copy stops there, so strchr cannot match its own
        // terminator.
        std::size_t j = i + 1;
        while (j < length && std::strchr("0123456789.-+ l", f[j]) != nullptr) ++j;
        // A specification cut off by the end of the format, such as %08, is taken as %d; i then
        // equals length and the loop ends.
        char conversion = j < length ? f[j] : 'd';
        i = j;
        char pieceBuffer[kPrintfPieceMax + 1];
        FixedText piece(pieceBuffer, sizeof pieceBuffer);
        switch (conversion) {
        case 's':
            putGuestString(piece, takeArg(), kGuestTextMax);
            break;
        case 'x':
        case 'X':
        case 'p':
            piece.hex(takeArg());
            break;
        case 'f':
            // The argument is still consumed, so that the next conversion does not read this one's
            // register.
            takeArg();
            piece.put("<f>");
            break;
        case '%':
            piece.put('%');
            break;
        default:
            piece.signedDecimal(static_cast<s32>(takeArg()));
            break;
        }
        text.putText(piece);
    }
    text.trimRight("\r\n");
    return text.size();
}

// Decodes the x86-64 div or idiv at code and gets its divisor. The processor raises the same error
// for a zero divisor and for a quotient that does not fit, and the divisor tells them apart.
// registers must be in hardware encoding order (rax, rcx, rdx, rbx, rsp and so on).
bool decodeDivisor(const u8* code, const std::uint64_t (&registers)[16], std::uint64_t* divisor) {
    const u8* p = code;
    int operandBytes = 4;
    u8 rex = 0;
    for (;; ++p) {
        u8 b = *p;
        if (b == 0x66) {
            operandBytes = 2;
        } else if (b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36 || b == 0x3E ||
                   b == 0x26 || b == 0x64 || b == 0x65 || b == 0x67) {
            // lock, rep, segment and address-size prefixes change nothing here
        } else {
            break;
        }
    }
    // A REX prefix stands directly before the opcode. Of its bits, 8 selects 64-bit operands, 2
    // extends the index register and 1 the base or rm register.
    if ((*p & 0xF0) == 0x40) rex = *p++;
    if (*p != 0xF6 && *p != 0xF7) return false;
    if (*p == 0xF6) operandBytes = 1;
    else if (rex & 0x8) operandBytes = 8;
    ++p;
    u8 modrm = *p++;
    int mod = modrm >> 6;
    int reg = (modrm >> 3) & 7;
    int rm = modrm & 7;
    // Opcodes F6 and F7 also encode test, not, neg and mul; the reg field tells them apart.
    if (reg != 6 && reg != 7) return false; // div, idiv
    std::uint64_t value = 0;
    if (mod == 3) {
        // F7 F1 is div ecx: mod 3, reg 6, rm 1, so registers[1] cut to 32 bits. With prefix 41, rm
        // becomes 9 and the divisor is r9d.
        int index = rm | ((rex & 1) << 3);
        value = registers[index];
        // Without a REX prefix the byte registers 4 to 7 are ah, ch, dh, bh.
        if (operandBytes == 1 && rex == 0 && rm >= 4) value = registers[rm - 4] >> 8;
    } else {
        std::uint64_t address = 0;
        bool ripRelative = false;
        if (rm == 4) {
            u8 sib = *p++;
            int scale = sib >> 6;
            int index = ((sib >> 3) & 7) | ((rex & 2) << 2);
            int base = (sib & 7) | ((rex & 1) << 3);
            // Index 4 means no index. The REX bit is already merged in, so r12, which is 12,
            // remains usable.
            if (index != 4) address += registers[index] << scale;
            // Base field 5 with mod 0 stands for a 32-bit displacement without a base. The raw
            // field is tested because the REX bit does not change this.
            if ((sib & 7) == 5 && mod == 0) {
                std::int32_t disp;
                std::memcpy(&disp, p, 4);
                p += 4;
                address += static_cast<std::uint64_t>(static_cast<std::int64_t>(disp));
            } else {
                address += registers[base];
            }
        } else if (rm == 5 && mod == 0) {
            ripRelative = true;
        } else {
            address = registers[rm | ((rex & 1) << 3)];
        }
        if (mod == 1) {
            address += static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int8_t>(*p++)));
        } else if (mod == 2 || ripRelative) {
            std::int32_t disp;
            std::memcpy(&disp, p, 4);
            p += 4;
            address += static_cast<std::uint64_t>(static_cast<std::int64_t>(disp));
        }
        // The offset counts from the next instruction; div and idiv have no immediate, so p is
        // already there after the displacement.
        if (ripRelative) address += reinterpret_cast<std::uintptr_t>(p);
        // The processor read this operand before it raised the error.
        std::memcpy(&value, reinterpret_cast<const void*>(address),
                    static_cast<std::size_t>(operandBytes));
    }
    // Eight bytes are left out because a shift by 64 is undefined. The value is zero-extended even
    // for idiv: a 32-bit -1 comes back as 0xFFFFFFFF.
    if (operandBytes < 8) value &= (std::uint64_t{1} << (operandBytes * 8)) - 1;
    *divisor = value;
    return true;
}

} // namespace kt2rt

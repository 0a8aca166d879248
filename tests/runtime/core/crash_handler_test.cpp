// The crash report, from a forked child that really faults inside a registered guest function
// running on a guest thread, and the debug aids on hardware breakpoints.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/crash_handler.h"
#include "runtime/core/crash_platform.h"
#include "runtime/core/guest_image.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/core/log_testing.h"
#include "runtime/kernel/kernel_testing.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using kt2test::GuestImage;

// A host pointer the compiler cannot see through, so the faulting accesses stay real accesses.
volatile std::uintptr_t gFaultPointer = 0;

// Keeps a guest function as a real function with its own native address and no merging into its
// callers. The crash report and the breakpoints find functions by that address.
#define GUEST_FN extern "C" __attribute__((noinline, noipa))
// The sanitizer would stop at the null access before the processor faults.
#define FAULTING_GUEST_FN GUEST_FN __attribute__((no_sanitize("undefined")))

// Faults as a write. The address comes from gFaultPointer, which stays 0 unless bootAndCrash
// points it into guest memory.
FAULTING_GUEST_FN void guestWriteThroughPointer(PspContext* c) {
    *reinterpret_cast<volatile u32*>(gFaultPointer) = c->r[4];
}

FAULTING_GUEST_FN void guestReadThroughPointer(PspContext* c) {
    c->r[2] = *reinterpret_cast<volatile u32*>(gFaultPointer);
}

// cltd extends the sign of eax into edx, since idivl divides the pair edx:eax. It faults for 10 /
// 0, and also for 0x80000000 / -1, whose quotient 2147483648 does not fit in 32 bits.
GUEST_FN void guestDivide(PspContext* c) {
    s32 quotient = static_cast<s32>(c->r[4]);
    s32 divisor = static_cast<s32>(c->r[5]);
    // The processor's own division: C would make the division by zero undefined first.
    asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
    c->r[2] = static_cast<u32>(quotient);
}

// Uses at least 512 bytes of host stack per level, so the stack of the guest thread runs out
// quickly. The volatile buffer keeps the frame from being optimised away.
GUEST_FN void guestRecurse(PspContext* c) {
    volatile char frame[512];
    frame[0] = static_cast<char>(c->r[4]);
    if (c->r[4] != 0) guestRecurse(c);     // a0 stays 1: the recursion never ends
    c->r[2] += static_cast<u32>(frame[0]); // keeps the call from becoming a loop
}

constexpr u32 kCrashFunction = 0x08900000;
// A row before the one that faults, so the report has to pick the right one.
constexpr u32 kOtherFunction = 0x08900100;

extern "C" void guestNothing(PspContext*) {}

// One way to fault, with the function to run, its a0 and a1, and the report it must produce.
struct CrashCase {
    const char* name;
    PspFunction fn;
    u32 a0;
    u32 a1;
    // Only GuestPage changes gFaultPointer. NullPointer and None both leave it at 0; None marks
    // the cases whose fault does not come from that pointer.
    enum { NullPointer, GuestPage, None } pointer;
    // Faults while the log lock is taken, to show that the report still reaches stderr instead of
    // waiting for the lock.
    bool holdLogLock;
    const char* expected; // the first line of the report
};

// Boots just enough of the runtime to run fn as the guest thread "crasher", then faults.
void bootAndCrash(const CrashCase& c, const std::filesystem::path& log) {
    // The log is opened and written to before anything can fault, so the test can check that this
    // line survives in the file ahead of the report.
    kt2rt::openLogFile(log);
    kt2rt::logMessage(kt2rt::kLogInfo, "TEST", "before the fault");
    ASSERT_TRUE(kt2rt::reserveGuestMemory());
    // Static storage keeps the image alive until the process ends, also while the fault is
    // reported from a guest thread's stack.
    static GuestImage image;
    image.funcs = {{kOtherFunction, 0x100, guestNothing}, {kCrashFunction, 0x100, c.fn}};
    kt2rt::installCrashHandler(image.install());
    if (c.pointer == CrashCase::GuestPage) {
        // Closes one page, 0x09000000 to 0x09000FFF, and aims 0x10 bytes into it. The report must
        // turn the host address back into 0x09000010 rather than print a host pointer.
        kt3test::makeInaccessible(kt2rt::guestPointer(0x09000000), 4096);
        gFaultPointer = reinterpret_cast<std::uintptr_t>(kt2rt::guestPointer(0x09000010));
    }
    kt2rt::kernel::resetKernelForTesting();
    kt2rt::kernel::initFibers();
    u32 uid = kt2rt::kernel::createThread("crasher", kCrashFunction, 0x20, 0x4000, 0, 0);
    kt2rt::kernel::Thread* thread = kt2rt::kernel::findThread(uid);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(kt2rt::kernel::startThread(uid, 0, 0), 0);
    // The arguments go into the context after the thread is started and before the scheduler runs
    // it, so the guest function finds them in a0 and a1 when it begins.
    thread->context.r[4] = c.a0;
    thread->context.r[5] = c.a1;
    // Taken last, so the setup above runs with the log free. From here on the scheduler, the guest
    // function and the report all run while the lock is held.
    if (c.holdLogLock) kt2rt::lockLogForTesting();
    kt2rt::kernel::runScheduler();
}

// A fault ends the process, so the cases run in separate children. The child must exit by itself
// with code 1 instead of being killed by the signal, which shows that the handler finished its
// report.
TEST(CrashHandler, FaultsInGuestCodeEndWithTheReport) {
    // The codes are the Windows exception numbers: c0000005 for an access violation, c0000094 for
    // a division by zero, c0000095 for an integer overflow and c00000fd for a stack overflow.
    // Access violations also name the direction and the address, while the others end in a space
    // before the line break.
    const CrashCase cases[] = {
        {"null write", guestWriteThroughPointer, 7, 0, CrashCase::NullPointer, false,
         "Native exception 0xc0000005 writing host address (nil)\n"},
        {"null read", guestReadThroughPointer, 0, 0, CrashCase::NullPointer, false,
         "Native exception 0xc0000005 reading host address (nil)\n"},
        {"write into guest memory", guestWriteThroughPointer, 1, 0, CrashCase::GuestPage, false,
         "Native exception 0xc0000005 writing PSP address 0x09000010\n"},
        {"divide by zero", guestDivide, 10, 0, CrashCase::None, false,
         "Native exception 0xc0000094 \n"},
        {"INT_MIN / -1", guestDivide, 0x80000000u, 0xFFFFFFFFu, CrashCase::None, false,
         "Native exception 0xc0000095 \n"},
        {"stack overflow", guestRecurse, 1, 0, CrashCase::None, false,
         "Native exception 0xc00000fd \n"},
        {"fault while the log lock is held", guestWriteThroughPointer, 7, 0, CrashCase::NullPointer,
         true, "Native exception 0xc0000005 writing host address (nil)\n"},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        kt3test::TempDir dir;
        std::filesystem::path log = dir / "kt3recomp.log";
        kt3test::ChildResult child = kt3test::runInChild([&] {
            // Set inside the child, so the environment of the test process stays as it was.
            kt3test::setEnvironment("CI", "1");
            bootAndCrash(c, log);
        });
        EXPECT_TRUE(child.exited) << child.standardError;
        EXPECT_EQ(child.exitCode, 1) << child.standardError;
        const std::string& err = child.standardError;
        std::string expected = c.expected;
        // Linux raises the same signal for both divide faults, so wine reports the overflow as a
        // division by zero.
        if (kt3test::underWine() && c.fn == guestDivide)
            expected = "Native exception 0xc0000094 \n";
        // The expected text ends in a line break, so "at 0x" has to open the second line. The
        // native address and the offset differ between builds and runs, so the checks stop before
        // their digits.
        EXPECT_NE(err.find(" E FATAL    " + expected + "at 0x"), std::string::npos) << err;
        EXPECT_NE(err.find(", guest function f_08900000 (+0x"), std::string::npos) << err;
        EXPECT_NE(err.find(" native)\nthread: crasher\n\nSee kt3recomp.log for details.\n"),
                  std::string::npos)
            << err;
        // With the lock held, only the report on stderr is required, and the file is left
        // unchecked.
        if (!c.holdLogLock) {
            // Earlier lines stay in the file, before the report.
            std::string file = kt3test::readFileBytes(log);
            std::size_t before = file.find("I TEST     before the fault\n");
            std::size_t report = file.find("E FATAL    Native exception");
            EXPECT_NE(before, std::string::npos) << file;
            EXPECT_NE(report, std::string::npos) << file;
            EXPECT_LT(before, report) << file;
        }
    }
}

// Uses a function that other cases report by name, but installs no image and starts no guest
// thread. With no row to match, the report must say the fault lies outside recompiled code, and
// with no current guest thread it must name the scheduler.
TEST(CrashHandler, FaultOutsideRecompiledCodeNamesTheScheduler) {
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt3test::setEnvironment("CI", "1");
        kt2rt::installCrashHandler(nullptr);
        gFaultPointer = 0;
        PspContext c{};
        guestWriteThroughPointer(&c);
    });
    EXPECT_EQ(child.exitCode, 1) << child.standardError;
    EXPECT_NE(child.standardError.find(", outside recompiled code\nthread: (scheduler)\n"),
              std::string::npos)
        << child.standardError;
}

// abort() and std::terminate (an X error ends the game through one) keep the log as a fault does:
// the buffered lines, then the report.
std::filesystem::path gAbortLog;

// Covers three ways for the process to end without a processor fault. The last case lets an
// exception leave a thread's function, which calls std::terminate on that thread, so its join
// never returns. The report must still carry the exception's text and name the scheduler as the
// thread.
TEST(CrashHandler, AbortAndTerminateEndWithTheReport) {
    const struct {
        const char* name;
        void (*end)();
        const char* cause;
    } cases[] = {
        {"abort", [] { std::abort(); }, "abort() was called"},
        {"a joinable thread destroyed",
         [] {
             // Leaving the scope destroys a thread that was neither joined nor detached, which
             // calls std::terminate with no exception in flight. The endless loop means the
             // process has to end while a second thread is still alive.
             std::thread running([] {
                 for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
             });
         },
         "std::terminate called without an active exception"},
        {"an exception no one catches",
         [] { std::thread([] { throw std::runtime_error("lost the disc"); }).join(); },
         "std::terminate called after an uncaught exception: lost the disc"},
    };
    kt3test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so the index of the case keeps their logs apart:
        // kt3recomp-0.log, kt3recomp-1.log and kt3recomp-2.log. The path must be set before the
        // child is started, since the child reads it from the global.
        gAbortLog = dir / ("kt3recomp-" + std::to_string(&c - cases) + ".log");
        auto end = c.end;
        kt3test::ChildResult child = kt3test::runInChild([end] {
            kt3test::setEnvironment("CI", "1");
            kt2rt::openLogFile(gAbortLog);
            // The level has to be lowered to trace before the messages below, because the test
            // looks for the trace line in the file.
            kt2rt::setLogLevel(kt2rt::kLogTrace);
            kt2rt::installCrashHandler(nullptr);
            kt2rt::logMessage(kt2rt::kLogInfo, "BOOT", "disc id ULES00000");
            kt2rt::logMessage(kt2rt::kLogTrace, "HLE", "the last call");
            end();
        });
        EXPECT_TRUE(child.exited) << child.standardError;
        EXPECT_EQ(child.exitCode, 1) << child.standardError;
        // The file name in this text is fixed: it reads kt3recomp.log even though the case logs to
        // a numbered file. The same string is looked for on stderr and in the file.
        std::string report = std::string(" E FATAL    ") + c.cause +
                             "\nthread: (scheduler)\n\nSee kt3recomp.log for details.\n";
        EXPECT_NE(child.standardError.find(report), std::string::npos) << child.standardError;
        std::string file = kt3test::readFileBytes(gAbortLog);
        std::size_t info = file.find("I BOOT     disc id ULES00000\n");
        std::size_t trace = file.find("T HLE      the last call\n");
        std::size_t fatal = file.find(report);
        EXPECT_NE(info, std::string::npos) << file;
        EXPECT_NE(trace, std::string::npos) << file;
        EXPECT_NE(fatal, std::string::npos) << file;
        // The trace line is the last thing logged before the end, so finding it ahead of the
        // report shows that buffered lines were written out first and in order.
        EXPECT_LT(trace, fatal) << file;
    }
}

// The lookup picks the row with the highest native address that is not above the one asked for.
// 0x2ABC lies between 0x2000 and 0x3000, so it gives the guest function at 0x08802000. Nothing
// bounds the last row, so 0xFFFFFFFF still lands on 0x08804000.
TEST(CrashHandler, NativeAddressMapFindsTheFunctionAtOrBelow) {
    // Turns small integers into function pointers. They serve only as addresses to sort and
    // compare, and must never be called.
    auto fn = [](std::uintptr_t a) { return reinterpret_cast<PspFunction>(a); };
    GuestImage image;
    // Listed out of native order (0x3000, 0x1000, 0x2000), so a lookup that relied on the order of
    // the rows would fail.
    image.funcs = {
        {0x08804000, 8, fn(0x3000)}, {0x08800000, 8, fn(0x1000)}, {0x08802000, 8, fn(0x2000)}};
    kt2rt::installCrashHandler(image.install());
    struct {
        u64 native;
        u32 guest; // 0: no row
    } const cases[] = {
        {0xFFF, 0},           {0x1000, 0x08800000}, {0x1FFF, 0x08800000},    {0x2000, 0x08802000},
        {0x2ABC, 0x08802000}, {0x3000, 0x08804000}, {0xFFFFFFFF, 0x08804000}};
    for (const auto& c : cases) {
        const kt2rt::NativeAddressRow* row = kt2rt::findGuestByNativeAddress(c.native);
        if (c.guest == 0) {
            EXPECT_EQ(row, nullptr) << std::hex << c.native;
        } else {
            ASSERT_NE(row, nullptr) << std::hex << c.native;
            EXPECT_EQ(row->guest, c.guest) << std::hex << c.native;
        }
    }
    // Installing no image must empty the map, so 0x2000, which had a row a moment ago, now misses.
    // It also ends the handler's use of the local image before that goes out of scope.
    kt2rt::installCrashHandler(nullptr);
    EXPECT_EQ(kt2rt::findGuestByNativeAddress(0x2000), nullptr);
}

// A division by zero and an overflowing division raise the same processor fault, and the divisor
// tells them apart. The decoder reads it from the instruction bytes and the saved registers, which
// are indexed by their number in x86 encoding: 1 is rcx, 2 rdx, 4 rsp and 5 rbp.
TEST(CrashHandler, DecodesTheDivisorOfTheFaultingDivision) {
    // All bits are set, so the operand width shows in the result: a word read gives 0xFFFF, a
    // dword read 0xFFFFFFFF and a qword read the full value.
    u64 memoryOperand = 0xFFFFFFFFFFFFFFFFull;
    u64 regs[16] = {};
    regs[1] = 0xFFFFFFFF;                                // ecx = -1
    // The two bytes differ so that dh and dl cannot be confused. Byte register 6 without a REX
    // prefix is dh, bits 8 to 15 of rdx, not the low byte of register 6.
    regs[2] = 0x0000FF00;                                // dh = 0xff, dl = 0
    // Eight bytes past the operand, so the displacement 0xF8, which is -8 as a signed byte, leads
    // back to it.
    regs[5] = reinterpret_cast<u64>(&memoryOperand) + 8; // rbp
    regs[4] = reinterpret_cast<u64>(&memoryOperand);     // rsp
    regs[8] = 0;                                         // r8d = 0
    // With a scale of 8 and a displacement of -8, rsp + 1 * 8 - 8 is the operand again. Leaving
    // out the index or its REX bit would read another address.
    regs[9] = 1;                                         // r9 = index 1
    struct {
        const char* name;
        std::vector<u8> code;
        bool decoded;
        u64 divisor;
    } const cases[] = {
        {"idiv ecx", {0xF7, 0xF9}, true, 0xFFFFFFFF},
        {"idiv rcx", {0x48, 0xF7, 0xF9}, true, 0xFFFFFFFF},
        {"idiv r8d", {0x41, 0xF7, 0xF8}, true, 0},
        {"div dl", {0xF6, 0xF2}, true, 0},
        {"idiv dh", {0xF6, 0xFE}, true, 0xFF},
        {"idiv dword [rbp-8]", {0xF7, 0x7D, 0xF8}, true, 0xFFFFFFFF},
        {"idiv qword [rsp]", {0x48, 0xF7, 0x3C, 0x24}, true, 0xFFFFFFFFFFFFFFFFull},
        {"idiv word [rsp+r9*8-8] with 0x66", {0x66, 0x42, 0xF7, 0x7C, 0xCC, 0xF8}, true, 0xFFFF},
        {"not a division: neg ecx", {0xF7, 0xD9}, false, 0},
        {"not a division: add", {0x01, 0xC8}, false, 0},
    };
    for (const auto& c : cases) {
        // A start value that no row expects, so a decoder that returns true without storing a
        // divisor fails the comparison.
        u64 divisor = 12345;
        // The opcode byte alone is not enough. F7 F9 has 7 in the middle field of its second byte
        // and is idiv ecx, while F7 D9 has 3 there and is neg ecx, so it must be refused.
        EXPECT_EQ(kt2rt::decodeDivisor(c.code.data(), regs, &divisor), c.decoded) << c.name;
        if (c.decoded) {
            EXPECT_EQ(divisor, c.divisor) << c.name;
        }
    }
}

// Guest memory for the printf tests: a format and a string argument.
class GuestPrintf : public testing::Test {
protected:
    void SetUp() override { kt2test::requireGuestMemory(); }
    // Copies the terminator too. The cases reuse one format address, and without it a short format
    // would run on into the rest of a longer one written before.
    static void put(u32 address, const std::string& text) {
        std::memcpy(kt2rt::guestPointer(address), text.c_str(), text.size() + 1);
    }
};

// The expectations differ from C's printf. Widths and flags are accepted but ignored, so %08x of
// 0x1F gives 1f; %u prints as signed, %X in lower case and %c as a number. %f prints <f> but still
// uses up its argument, so the next %d gets 5. A null string prints as nothing, and line breaks at
// the end are dropped.
TEST_F(GuestPrintf, FormatsLikeTheGamesRoutine) {
    constexpr u32 kFormat = 0x08A00000;
    constexpr u32 kString = 0x08A00400;
    put(kString, "hero");
    struct {
        const char* format;
        std::vector<u32> args; // a1 onward
        const char* expected;
    } const cases[] = {
        {"name %s value %08x %% done\n", {kString, 0x1F}, "name hero value 1f % done"},
        {"%d %i %u|%5d|%-3ld", {0xFFFFFFFF, 42, 0x80000000, 7, 8}, "-1 42 -2147483648|7|8"},
        {"%X %p %x", {0xABC, 0x10, 0}, "abc 10 0"},
        {"%f then %d", {0x3F800000, 5}, "<f> then 5"},
        {"%c", {65}, "65"},
        {"%s|%s", {0, kString}, "|hero"},
        {"%d %d %d %d %d %d %d %% %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7 % 0"},
        {"trailing %", {}, "trailing %"},
        {"width at the end %08", {9}, "width at the end 9"},
        {"lines\r\n\n", {}, "lines"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        put(kFormat, c.format);
        PspContext context{};
        context.r[4] = kFormat;
        // Arguments follow the format from a1 upward, so the seven of the longest row fill r5 to
        // r11. Its eighth %d has no argument set and must print 0.
        for (size_t i = 0; i < c.args.size(); ++i) context.r[5 + i] = c.args[i];
        char out[2048];
        size_t n = kt2rt::formatGuestPrintf(context, out, sizeof out);
        EXPECT_EQ(std::string(out), c.expected) << c.format;
        // The returned length leaves out the terminator.
        EXPECT_EQ(n, std::strlen(c.expected)) << c.format;
    }
}

TEST_F(GuestPrintf, CutsEachStringPieceAt299Characters) {
    put(0x08A00000, "<%s>");
    put(0x08A00400, std::string(255, 'x'));
    PspContext context{};
    context.r[4] = 0x08A00000;
    context.r[5] = 0x08A00400;
    char out[2048];
    kt2rt::formatGuestPrintf(context, out, sizeof out);
    EXPECT_EQ(std::string(out), "<" + std::string(255, 'x') + ">"); // a guest string stops at 256
}

// The aids under test, each a guest function of its own.
constexpr u32 kCounted = 0x08900000;
constexpr u32 kPrintfRoutine = 0x08900100;
constexpr u32 kWriterA = 0x08900200;
constexpr u32 kWriterB = 0x08900300;
constexpr u32 kCounted2 = 0x08900400;
// A data word rather than a function. Both writers store here, and it is the address given in
// KT2_WATCH.
constexpr u32 kWatched = 0x08800100;
constexpr u32 kFormatAddress = 0x08A00000;

// The result depends on a0, so the caller can tell that the function really ran with its arguments
// after the breakpoint was hit.
GUEST_FN void guestCounted(PspContext* c) { c->r[2] = c->r[4] + 1; }
GUEST_FN void guestCounted2(PspContext* c) { c->r[2] = c->r[4] + 2; }
// Ignores the format it is given, so the formatted line in the log can only come from the
// breakpoint on its entry.
GUEST_FN void guestPrintfRoutine(PspContext* c) { c->r[2] = 0x55; }
GUEST_FN void guestWriterA(PspContext* c) {
    *reinterpret_cast<volatile u32*>(kt2rt::guestPointer(kWatched)) = c->r[4];
}
// Stores a value different from writer A's for the same a0: 0x1234 ^ 0xFF = 0x12cb. The watch
// reports can thus be matched to their writer by name and by value.
GUEST_FN void guestWriterB(PspContext* c) {
    *reinterpret_cast<volatile u32*>(kt2rt::guestPointer(kWatched)) = c->r[4] ^ 0xFF;
}

// Arms one data watch, two breakpoints and the printf breakpoint in a child, runs the guest
// functions there and reads the reports from its stderr. Where the hardware breakpoints cannot be
// had, it checks the refusal message and then skips.
TEST(DebugRegisters, WatchBreakAndPrintfOnHardwareBreakpoints) {
    const char* reason = "";
    if (!kt2rt::hardwareBreakpointsAvailable(&reason)) {
        // Where they are refused, or granted but never fire, the runtime says so instead of
        // arming watches that would stay silent.
        kt3test::ChildResult child = kt3test::runInChild([] {
            kt3test::setEnvironment("KT2_WATCH", "0x08800100");
            ASSERT_TRUE(kt2rt::reserveGuestMemory());
            kt2rt::armDebugRegisters();
        });
        EXPECT_NE(child.standardError.find("hardware breakpoints are not available ("),
                  std::string::npos)
            << child.standardError;
        EXPECT_EQ(child.standardError.find("debug registers armed"), std::string::npos)
            << child.standardError;
        GTEST_SKIP() << "hardware breakpoints are not granted here: " << reason;
    }
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt3test::setEnvironment("KT2_WATCH", "0x08800100");
        // Written without 0x while the others have it, so both spellings must be accepted. The
        // armed line repeats the text as it was given.
        kt3test::setEnvironment("KT2_BREAK", "08900000");
        kt3test::setEnvironment("KT2_BREAK2", "0x08900400");
        kt3test::setEnvironment("KT2_PRINTF", "0x08900100");
        ASSERT_TRUE(kt2rt::reserveGuestMemory());
        static GuestImage image;
        image.funcs = {{kCounted, 0x100, guestCounted},
                       {kPrintfRoutine, 0x100, guestPrintfRoutine},
                       {kWriterA, 0x100, guestWriterA},
                       {kWriterB, 0x100, guestWriterB},
                       {kCounted2, 0x100, guestCounted2}};
        kt2rt::installCrashHandler(image.install());
        // Comes after the environment is set, guest memory is reserved and the image is installed:
        // the settings are guest addresses, and the installed rows give the native address of a
        // function to break on.
        kt2rt::armDebugRegisters();
        PspContext c{};
        // The registers carry the number of the call (a0 = 3, a1 = 0x103, a2 = 0x203 and ra =
        // 0x08800003 on the third), so a report can be tied to one call.
        for (u32 i = 1; i <= 5; ++i) {
            c.r[4] = i;
            c.r[5] = 0x100 + i;
            c.r[6] = 0x200 + i;
            c.r[31] = 0x08800000 + i;
            kt2rt::runGuestFunction(&c, kCounted);
            // Code 3 differs from the 1 of a crash report and the 0 of success, so the cause shows
            // in the parent.
            if (c.r[2] != i + 1) std::_Exit(3); // the game runs on unchanged
        }
        // a0 still holds 5 from the last round of the loop, which is what the break2 report must
        // show.
        kt2rt::runGuestFunction(&c, kCounted2);
        // Thirteen bytes are the twelve characters and the terminator.
        std::memcpy(kt2rt::guestPointer(kFormatAddress), "hp %d of %d\n", 13);
        c.r[4] = kFormatAddress;
        c.r[5] = 12;
        c.r[6] = 40;
        kt2rt::runGuestFunction(&c, kPrintfRoutine);
        c.r[4] = 0x1234;
        kt2rt::runGuestFunction(&c, kWriterA);
        // Writes the value that is already there. Writer A must still be reported just once, so a
        // store that leaves the word unchanged adds no line.
        kt2rt::runGuestFunction(&c, kWriterA);
        kt2rt::runGuestFunction(&c, kWriterB);
    });
    const std::string& err = child.standardError;
    EXPECT_EQ(child.exitCode, 0) << err;
    EXPECT_NE(err.find("WATCH    debug registers armed (watch=0x08800100 break=08900000)\n"),
              std::string::npos)
        << err;
    // Five calls give reports only at 1, 2 and 4, the powers of two, which keeps a busy function
    // from flooding the log. The count below proves that calls 3 and 5 stayed silent.
    for (int n : {1, 2, 4}) {
        std::string line = "WATCH    break function called " + std::to_string(n) +
                           " times (a0=0000000" + std::to_string(n) + " a1=0000010" +
                           std::to_string(n) + " a2=0000020" + std::to_string(n) + " ra=0880000" +
                           std::to_string(n) + ")\n";
        EXPECT_NE(err.find(line), std::string::npos) << line << err;
    }
    EXPECT_EQ(kt2test::countOf(err, "break function called"), 3) << err;
    EXPECT_NE(err.find("WATCH    break2 function called 1 times (a0=00000005"), std::string::npos)
        << err;
    EXPECT_NE(err.find("GAMELOG  hp 12 of 40\n"), std::string::npos) << err;
    EXPECT_EQ(kt2test::countOf(err, "write to 08800100 by f_08900200 (value now 00001234)\n"), 1)
        << err;
    EXPECT_EQ(kt2test::countOf(err, "write to 08800100 by f_08900300 (value now 000012cb)\n"), 1)
        << err;
}

GUEST_FN void guestDirectForm(PspContext*, u32, u32) {}

// Calls inside a module enter a function's direct form, so a breakpoint goes there when the
// game's direct table has one (f_ calls it, so every call is counted once), else on f_; a fault
// in a direct form is named after its own row.
TEST(DebugRegisters, BreakpointsGoToTheDirectFormWhereTheGameHasOne) {
    // The handler still has this image installed when the test returns, so the image must outlive
    // the test.
    static GuestImage image;
    image.funcs = {{kCounted, 0x100, guestCounted}, {kCounted2, 0x100, guestCounted2}};
    // A bit stands for a guest register number: bit 4 is a0 and bit 31 is ra, the two values the
    // direct form takes after the context.
    const u64 params = (u64{1} << 4) | (u64{1} << 31);
    const PspDirectEntry direct[] = {
        {kCounted, 0, params, reinterpret_cast<PspDirectFunction>(guestDirectForm)}};
    kt2rt::installCrashHandler(image.install(), direct, 1);
    const kt2rt::BreakTarget withForm = kt2rt::breakTarget(kCounted);
    EXPECT_EQ(withForm.native, reinterpret_cast<std::uintptr_t>(guestDirectForm));
    EXPECT_TRUE(withForm.direct);
    EXPECT_EQ(withForm.params, params);
    const kt2rt::BreakTarget without = kt2rt::breakTarget(kCounted2);
    EXPECT_EQ(without.native, reinterpret_cast<std::uintptr_t>(guestCounted2));
    EXPECT_FALSE(without.direct);
    // A target needs the exact start of a function; four bytes in, there is none, and native is 0.
    EXPECT_EQ(kt2rt::breakTarget(kCounted + 4).native, 0u);
    const kt2rt::NativeAddressRow* row =
        kt2rt::findGuestByNativeAddress(reinterpret_cast<std::uintptr_t>(guestDirectForm));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->guest, kCounted);
    // Installing again without the table must drop the old direct row, so the same guest address
    // now leads to the f_ function.
    kt2rt::installCrashHandler(image.install()); // a game without the table
    EXPECT_EQ(kt2rt::breakTarget(kCounted).native, reinterpret_cast<std::uintptr_t>(guestCounted));
    EXPECT_FALSE(kt2rt::breakTarget(kCounted).direct);
}

// The registers a break report shows for a direct form come from the host call's arguments, as
// the convention places them; what it does not receive is not shown as if it were current.
TEST(DebugRegisters, BreakReportReadsWhatADirectFormReceived) {
    using kt2rt::CallConvention;
    // Builds the mask of received registers from their numbers: {5, 31} sets bits 5 and 31. Float
    // register n is written as 32 + n.
    auto regs = [](std::initializer_list<u32> list) {
        u64 mask = 0;
        for (u32 r : list) mask |= u64{1} << r;
        return mask;
    };
    // A made-up call: argument registers and a stack whose 8-byte slots hold garbage above the
    // u32 in their low half; slot 0 is the return address.
    kt2rt::HostCall call;
    // Place i holds 0xA0 + i in its low half, so a printed value names the place it was read from.
    // Place 0 is the context, which makes the first guest register 0xa1. The set upper half shows
    // up if more than 32 bits are taken.
    for (int i = 0; i < 6; ++i) call.integer[i] = 0xFFFFFFFF00000000ull | (0xA0 + u64(i));
    u64 stack[16];
    for (int i = 0; i < 16; ++i) stack[i] = 0xDEADBEEF00000000ull | (0x5000 + u64(i));
    call.stack = reinterpret_cast<std::uintptr_t>(stack);
    PspContext context{};
    context.r[4] = 0x44;
    context.r[5] = 0x55;
    context.r[6] = 0x66;
    context.r[31] = 0x3131;
    // Nine registers after the context, and a float, which takes no integer place.
    const u64 many = regs({4, 5, 6, 16, 17, 18, 19, 29, 31, 32 + 12});
    struct {
        const char* name;
        bool direct;
        u64 params;
        CallConvention convention;
        const char* expected;
        // clang-format off
    } const cases[] = {
        {"f_ entry: the context", false, 0, CallConvention::SysV, "a0=00000044 a1=00000055 a2=00000066 ra=00003131"},
        // rdi is the context; ra is the fourth stack argument, 8 bytes past the return address.
        {"SysV, ra on the stack", true, many, CallConvention::SysV, "a0=000000a1 a1=000000a2 a2=000000a3 ra=00005004"},
        // rcx is the context; ra is argument 9, past the 32 bytes of shadow space.
        {"Win64, ra on the stack", true, many, CallConvention::Win64, "a0=000000a1 a1=000000a2 a2=000000a3 ra=0000500a"},
        {"SysV, not received", true, regs({5, 31}), CallConvention::SysV, "a0=-------- a1=000000a1 a2=-------- ra=000000a2"},
        {"Win64, not received", true, regs({6}), CallConvention::Win64, "a0=-------- a1=-------- a2=000000a1 ra=--------"},
    };
    // clang-format on
    for (const auto& c : cases) {
        kt2rt::BreakTarget target;
        target.native = 1;
        target.direct = c.direct;
        target.params = c.params;
        // The longest text is four fields of 11 characters and three spaces, 47 in all, so it fits
        // with its terminator.
        char out[64];
        const std::size_t n =
            kt2rt::breakRegisterText(context, target, c.convention, call, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.expected) << c.name;
    }
    u32 value = 0;
    // Register 7 and the zero register are not in the mask, so the lookup must refuse them rather
    // than return the value of a neighbouring place.
    EXPECT_FALSE(kt2rt::directArgument(many, 7, CallConvention::SysV, call, &value));
    EXPECT_FALSE(kt2rt::directArgument(many, 0, CallConvention::SysV, call, &value));
}

// Breaking in the middle of a function is not supported, and zz is not an address. The armed line
// must still show both settings as typed, so a user can spot the mistake, and the function must
// run to its end without a report.
TEST(DebugRegisters, AnAddressInsideAFunctionArmsNothingButIsShown) {
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt3test::setEnvironment("KT2_BREAK", "0x08900004");
        kt3test::setEnvironment("KT2_WATCH", "zz");
        ASSERT_TRUE(kt2rt::reserveGuestMemory());
        static GuestImage image;
        image.funcs = {{kCounted, 0x100, guestCounted}};
        kt2rt::installCrashHandler(image.install());
        kt2rt::armDebugRegisters();
        PspContext c{};
        kt2rt::runGuestFunction(&c, kCounted);
    });
    const std::string& err = child.standardError;
    EXPECT_EQ(child.exitCode, 0) << err;
    EXPECT_NE(err.find("debug registers armed (watch=zz break=0x08900004)\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("function called"), std::string::npos) << err;
}

} // namespace

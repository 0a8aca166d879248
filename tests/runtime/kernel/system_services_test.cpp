// The small system services: every fixed-answer row, the clock rows on an injected clock and a
// fixed time zone, guest memory fill and copy, and the UMD callback.

#include "runtime/kernel/system_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_fixture.h"
#include "row_call.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"
#include "support/child_process.h"

namespace {

namespace k = kt2rt::kernel;

// Calls the small system rows directly by library name and NID, and checks both the returned v0
// and what was written to a scratch area in guest memory. The fixed answers come from one table,
// walked in order because some rows depend on the lock state left by earlier ones. The clock rows
// run in a child process with its own time zone and host clock. The fill and copy rows are tried
// at the edges of main RAM, and the last test uses two threads to show who receives the UMD
// callback.
constexpr u32 kScratch = 0x08A80000;
// The size of the area that is compared after each row. The offsets and lengths in the table have
// to stay inside it, or building the expected bytes would write past their end.
constexpr u32 kScratchSize = 64;
// The one error code shared by the ad hoc rows that refuse.
constexpr u32 kAdhocError = 0x80410701;

using Bytes = std::vector<u8>;

// One call and everything it may change. Bytes of the scratch area that are not listed in writes
// must keep their fill, so an empty list states that the row writes nothing there.
struct Row {
    const char* library;
    u32 nid;
    std::vector<u32> args;
    u32 v0;
    std::vector<std::pair<u32, Bytes>> writes; // offset in the scratch area, bytes written
};

// Lays words out in little-endian order, as the guest stores them: 0x00400000 becomes 00 00 40 00.
Bytes words(std::initializer_list<u32> values) {
    Bytes out;
    for (u32 v : values) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    }
    return out;
}

// In order: the volatile lock rows see the ones above them.
// clang-format off
const Row kRows[] = {
    {"Kernel_Library", 0xA089ECA4, {kScratch + 2, 0x1234, 4}, kScratch + 2, {{2, {0x34, 0x34, 0x34, 0x34}}}},
    {"Kernel_Library", 0xA089ECA4, {kScratch, 0x55, 0}, kScratch, {}},
    {"Kernel_Library", 0x293B45B8, {}, 0, {}}, // no current thread
    {"UtilsForUser", 0x6AD345D7, {}, 0, {}},
    {"UtilsForUser", 0x37FB5C42, {}, 0, {}},
    {"UtilsForUser", 0x34B9FA9E, {kScratch, 64}, 0, {}},
    {"UtilsForUser", 0x3EE30821, {kScratch, 64}, 0, {}},
    {"UtilsForUser", 0x79D1C3FA, {}, 0, {}},
    {"UtilsForUser", 0xB435DEC5, {}, 0, {}},
    {"sceSuspendForUser", 0x090CCB3F, {0}, 0, {}},
    {"sceSuspendForUser", 0x3E0271D3, {0, kScratch, kScratch + 4}, 0, {{0, words({0x08400000, 0x00400000})}}},
    {"sceSuspendForUser", 0x3E0271D3, {0, kScratch, kScratch + 4}, 0x802B0200, {}},
    {"sceSuspendForUser", 0xA14F40B2, {0, kScratch, kScratch + 4}, 0x802B0200, {}},
    {"sceSuspendForUser", 0xA569E425, {0}, 0, {}},
    {"sceSuspendForUser", 0xA14F40B2, {0, 0, kScratch + 8}, 0, {{8, words({0x00400000})}}},
    {"sceSuspendForUser", 0xA569E425, {0}, 0, {}},
    {"sceSuspendForUser", 0xA569E425, {0}, 0, {}}, // not held: still 0
    {"sceSuspendForUser", 0xEADB1BD7, {0}, 0, {}},
    {"sceSuspendForUser", 0x3AEE7261, {0}, 0, {}},
    {"scePower", 0x04B7766E, {0, 0x100}, 0, {}},
    {"scePower", 0xDFA8BAF8, {0}, 0, {}},
    {"scePower", 0xEBD177D6, {}, 0, {}},
    {"scePower", 0x737486F2, {333, 333, 166}, 0, {}},
    {"scePower", 0x469989AD, {333, 333, 166}, 0, {}},
    {"scePower", 0x2085D15D, {}, 100, {}},
    {"scePower", 0x87440F5E, {}, 1, {}},
    {"sceUmdUser", 0xC6183D47, {1, kScratch}, 0, {}}, // no callback registered
    {"sceUmdUser", 0x6B4A146C, {}, 0x32, {}},
    {"sceUmdUser", 0x46EBB729, {}, 1, {}},
    {"sceUmdUser", 0x8EF08FCE, {0x20}, 0, {}},
    {"sceUmdUser", 0x4A9E5E29, {0x20}, 0, {}},
    {"sceUmdUser", 0x56202973, {0x20, 1000}, 0, {}},
    {"sceUmdUser", 0x6AF9B50A, {}, 0, {}},
    {"sceUmdUser", 0xBD2BDE07, {0x123}, 0, {}},
    {"sceUmdUser", 0x340B7686, {kScratch + 4}, 0, {{4, words({8, 0x10})}}},
    {"sceUmdUser", 0x340B7686, {0}, 0, {}},
    {"sceUmdUser", 0xE83742BA, {1, kScratch}, 0, {}},
    {"StdioForUser", 0x172D316E, {}, 0, {}},
    {"StdioForUser", 0xA6BAB2E9, {}, 1, {}},
    {"StdioForUser", 0xF78BA90A, {}, 2, {}},
    {"sceImpose", 0x36AA6E91, {1}, 0, {}},
    {"sceWlanDrv", 0x0C622081, {kScratch + 1}, 0, {{1, {0x02, 0x4B, 0x54, 0x32, 0x00, 0x01}}}},
    {"sceWlanDrv", 0xD7763699, {}, 0, {}},
    {"sceOpenPSID", 0xC69BEBCE, {kScratch + 16}, 0,
     {{16, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}}}},
    {"sceNet", 0x39AF39A6, {}, 0, {}},
    {"sceNet", 0x281928A9, {}, 0, {}},
    {"sceNet", 0xCC393E48, {kScratch + 8}, 0, {{8, words({0x20000, 0x20000, 0x20000})}}},
    {"sceNet", 0xCC393E48, {0}, 0, {}},
    {"sceNetAdhoc", 0xE1D621D7, {}, 0, {}},
    {"sceNetAdhoc", 0xA62C6F57, {}, 0, {}},
    {"sceNetAdhoc", 0x6F92741B, {kScratch, 1, 0}, kAdhocError, {}},
    {"sceNetAdhoc", 0x7F27BB5E, {1, 0}, 0, {}},
    {"sceNetAdhoc", 0xABED3790, {1, kScratch}, kAdhocError, {}},
    {"sceNetAdhoc", 0xDFE53E03, {1, kScratch}, kAdhocError, {}},
    {"sceNetAdhoc", 0x877F6D66, {kScratch}, kAdhocError, {}},
    {"sceNetAdhoc", 0xFC6FC07B, {1}, kAdhocError, {}},
    {"sceNetAdhoc", 0xE08BDAC1, {kScratch}, kAdhocError, {}},
    {"sceNetAdhoc", 0x9DF81198, {1}, kAdhocError, {}},
    {"sceNetAdhoc", 0x4DA4C788, {1, kScratch}, kAdhocError, {}},
    {"sceNetAdhoc", 0x8BEA2B3E, {1, kScratch}, kAdhocError, {}},
    {"sceNetAdhoc", 0x157E6225, {1, 0}, 0, {}},
    {"sceNetAdhocctl", 0xE26F226E, {0x2000, 0x20, kScratch}, 0, {}},
    {"sceNetAdhocctl", 0x9D689E13, {}, 0, {}},
    {"sceNetAdhocctl", 0x0AD043ED, {kScratch}, kAdhocError, {}},
    {"sceNetAdhocctl", 0xEC0635C1, {kScratch}, kAdhocError, {}},
    {"sceNetAdhocctl", 0x5E7F79C9, {kScratch}, kAdhocError, {}},
    {"sceNetAdhocctl", 0x08FFF7A0, {}, kAdhocError, {}},
    {"sceNetAdhocctl", 0x34401D65, {}, 0, {}},
    {"sceNetAdhocctl", 0x20B317A0, {0x08A00000, 0}, 1, {}},
    {"sceNetAdhocctl", 0x6402490B, {1}, 0, {}},
    {"sceNetAdhocctl", 0x81AEE1BE, {kScratch, kScratch + 4}, kAdhocError, {}},
    {"sceNetAdhocctl", 0xE162CB14, {kScratch, kScratch + 4}, kAdhocError, {}},
    {"sceNetAdhocMatching", 0x2A2A1E07, {0x20000}, 0, {}},
    {"sceNetAdhocMatching", 0x7945ECDA, {}, 0, {}},
    {"sceNetAdhocMatching", 0xCA5EDA6F, {3, 16}, kAdhocError, {}},
    {"sceNetAdhocMatching", 0x93EF3843, {1}, kAdhocError, {}},
    {"sceNetAdhocMatching", 0x32B156B3, {1}, 0, {}},
    {"sceNetAdhocMatching", 0xF16EAF4F, {1}, 0, {}},
    {"sceNetAdhocMatching", 0x5E3D4B79, {1, kScratch}, kAdhocError, {}},
    {"sceNetAdhocMatching", 0xEA3C6108, {1, kScratch}, 0, {}},
    {"sceNetAdhocMatching", 0xB58E61B7, {1, 1000, 0, 0}, 0, {}},
};
// clang-format on

class SystemServices : public kt2test::KernelTest {
protected:
    // Arguments go in from register 4 on, the first argument register. The context is new and
    // zeroed for each call, so arguments that are not given read as 0.
    u32 call(const char* library, u32 nid, const std::vector<u32>& args) {
        PspContext c{};
        int reg = 4;
        for (u32 a : args) c.r[reg++] = a;
        return kt2test::callRow(&c, library, nid);
    }
    // Lets a test leave the argument list out; the table's stored vectors go to the overload
    // above.
    u32 call(const char* library, u32 nid, std::initializer_list<u32> args = {}) {
        return call(library, nid, std::vector<u32>(args));
    }
    static u8* scratch() { return kt2rt::guestPointer(kScratch); }
};

TEST_F(SystemServices, EveryFixedAnswerRow) {
    for (const Row& row : kRows) {
        // Refilled before each row, so that bytes left by the previous row cannot pass for writes
        // of this one.
        std::memset(scratch(), 0xEE, kScratchSize);
        // The lock rows show why the order counts. The first 0x3E0271D3 returns 0 and writes an
        // address and a size; the same call while the lock is held returns 0x802B0200 and writes
        // nothing. After 0xA569E425 has released it, 0xA14F40B2 succeeds again.
        EXPECT_EQ(call(row.library, row.nid, row.args), row.v0)
            << row.library << " " << std::hex << row.nid;
        // The expected area starts as pure fill, and the row's writes are laid over it. The first
        // row fills 4 bytes at offset 2 with 0x34, because just the low byte of 0x1234 is used.
        Bytes expected(kScratchSize, 0xEE);
        for (const auto& [offset, bytes] : row.writes) {
            std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
        }
        // Comparing the whole area catches a missing write as well as a stray one.
        EXPECT_EQ(Bytes(scratch(), scratch() + kScratchSize), expected)
            << row.library << " " << std::hex << row.nid;
    }
}

TEST_F(SystemServices, ClockRowsReadTheHostClockInItsTimeZone) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the zone is chosen with TZ, which only the C library reads; Windows takes the system's zone";
#endif
    // The time zone and the replaced host clock hold for a whole process, so they are changed in a
    // child and do not reach other tests.
    kt3test::ChildResult child = kt3test::runInChild([this] {
        // In the POSIX form the sign is reversed: JST-9 lies nine hours ahead of UTC. It is set
        // before the first clock row runs.
        kt3test::setEnvironment("TZ", "JST-9");
        // 2024-03-07 05:05:09.250 UTC, 14:05:09.250 in Japan.
        k::setHostClockForTesting([]() -> u64 { return 1709787909ull * 1000000 + 250000; });
        std::memset(scratch(), 0xEE, kScratchSize);
        // A failed expectation in the child would not reach the parent's results. The check
        // instead names the first failure on standard error and exits with 2, and the parent
        // prints that text.
        auto check = [](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "wrong: %s\n", what);
                std::exit(2);
            }
        };
        // The row delivers the seconds twice, in v0 and in the word at the given address. The
        // fraction of 250000 us is dropped.
        check(call("UtilsForUser", 0x27CC57F0, {kScratch}) == 1709787909u, "time v0");
        check(readWord(kScratch) == 1709787909u, "time word");
        // With address 0 there is no word to write, and v0 still carries the time.
        check(call("UtilsForUser", 0x27CC57F0, {0}) == 1709787909u, "time without a word");
        check(call("UtilsForUser", 0x71EC4271, {kScratch + 4, kScratch + 12}) == 0, "gettimeofday");
        // Two words, seconds and then microseconds. Unlike the time row, this one keeps the
        // fraction.
        check(readWord(kScratch + 4) == 1709787909u && readWord(kScratch + 8) == 250000u,
              "timeval");
        // Both time zone words are 0 although the process runs nine hours ahead of UTC.
        check(readWord(kScratch + 12) == 0 && readWord(kScratch + 16) == 0, "timezone");
        check(call("sceRtc", 0xE7C27D1B, {kScratch + 20}) == 0, "rtc");
        // Six 16-bit fields, year to second, then the microseconds as a 32-bit word, all
        // little-endian: E8 07 is 2024 and 90 D0 03 00 is 0x0003D090, or 250000. The hour is 14,
        // so this row gives local time.
        const u8 record[16] = {0xE8, 0x07, 3, 0, 7, 0, 14, 0, 5, 0, 9, 0, 0x90, 0xD0, 0x03, 0x00};
        check(std::memcmp(scratch() + 20, record, 16) == 0, "date record");
        check(scratch()[36] == 0xEE, "nothing past the record");
        check(call("UtilsForUser", 0x91E4F6A7) >= 1000000u, "clock starts at one second");
        std::exit(0);
    });
    EXPECT_TRUE(child.exited) << child.standardError;
    EXPECT_EQ(child.exitCode, 0) << child.standardError;
    // The system time begins at one second, so the lower bound holds however early the test runs.
    EXPECT_GE(kt2rt::systemTimeMicros(), 1000000u);
}

TEST_F(SystemServices, MemsetAndMemcpyStayInsideGuestMemory) {
    // Distinct bytes make it visible where each copied byte came from.
    for (u32 i = 0; i < 16; ++i) scratch()[i] = static_cast<u8>(i);
    // Overlapping ranges copy as if through a temporary buffer.
    EXPECT_EQ(call("Kernel_Library", 0x1839852A, {kScratch + 2, kScratch, 8}), kScratch + 2);
    // Bytes 2 to 9 receive the old 0 to 7. A plain forward copy would read bytes it had just
    // overwritten and repeat 0, 1 through the range.
    EXPECT_EQ(Bytes(scratch(), scratch() + 12), (Bytes{0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11}));
    // A size of 0 copies nothing and still returns the destination.
    EXPECT_EQ(call("Kernel_Library", 0x1839852A, {kScratch, kScratch + 4, 0}), kScratch);

    // Ranges that leave their region of guest memory, whatever size the game gives, do nothing.
    const u32 ramEnd = 0x0A000000;
    // A marker in the last word of main RAM shows whether a refused fill wrote the part that would
    // have fitted.
    kt2rt::guestPointer(ramEnd - 4)[0] = 0x77;
    testing::internal::CaptureStderr();
    // 4 bytes remain and 8 are asked for; the whole call is dropped and v0 is the destination as
    // usual.
    EXPECT_EQ(call("Kernel_Library", 0xA089ECA4, {ramEnd - 4, 0, 8}), ramEnd - 4);
    // In 32 bits, start plus size wraps round to 0x08A7FFFF, just below the start, so a check on
    // the wrapped sum would take the range for a short one.
    EXPECT_EQ(call("Kernel_Library", 0xA089ECA4, {kScratch, 0, 0xFFFFFFFF}), kScratch);
    // Here the source is the range that runs off the end; the destination alone would be fine.
    EXPECT_EQ(call("Kernel_Library", 0x1839852A, {kScratch, ramEnd - 4, 8}), kScratch);
    EXPECT_EQ(call("Kernel_Library", 0x1839852A, {ramEnd - 4, kScratch, 0x80000000}), ramEnd - 4);
    EXPECT_EQ(call("Kernel_Library", 0x1839852A, {0, kScratch, 4}), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kt2rt::guestPointer(ramEnd - 4)[0], 0x77);
    EXPECT_EQ(scratch()[0], 0);
    // One line for each of the five refused calls. The zero-size copy above is not among them.
    EXPECT_EQ(kt2test::countOf(log, "is not guest memory; nothing done"), 5) << log;
    EXPECT_NE(
        log.find(" W KERNEL   sceKernelMemset: 09fffffc + 8 is not guest memory; nothing done\n"),
        std::string::npos)
        << log;
}

TEST_F(SystemServices, TheThreadIdAndTheUmdCallbackReachTheCurrentThread) {
    u32 cb = 0;
    // The three argument registers arrive as 1, 50 and 77. The last is the value given to
    // createCallback, and 50 is 0x32, the same number the table expects from row 0x6B4A146C.
    u32 cbFn = guestFunction([this](PspContext* c) {
        events.push_back("umd " + std::to_string(c->r[4]) + " " + std::to_string(c->r[5]) + " " +
                         std::to_string(c->r[6]));
        c->r[2] = 0;
    });
    u32 waiter = 0;
    // The body compares its own uid with this variable. That works because it is captured by
    // reference and the thread first runs inside run(), after the assignment.
    waiter = spawn("waiter", 0x20, [&](PspContext*) {
        EXPECT_EQ(call("Kernel_Library", 0x293B45B8), waiter);
        cb = k::createCallback("umd", cbFn, 77);
        EXPECT_EQ(call("sceUmdUser", 0xAEE7404D, {cb}), 0u);
        // The last argument makes this a wait that lets callbacks run; the thread goes back to
        // waiting after each one.
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Sleep), 0, 0, true);
        events.push_back("woke");
    });
    spawn("driver", 0x30, [&](PspContext*) {
        EXPECT_EQ(call("sceUmdUser", 0xC6183D47, {1, 0}), 0u);
        k::yieldCurrentThread(); // the waiter runs the callback and waits on
        // 0x999 is not the registered uid, yet the registration is gone afterwards.
        EXPECT_EQ(call("sceUmdUser", 0xBD2BDE07, {0x999}), 0u); // clears whatever uid is given
        // With no callback registered the row still returns 0, and no second "umd" event appears
        // in the log.
        EXPECT_EQ(call("sceUmdUser", 0xC6183D47, {1, 0}), 0u);
        k::yieldCurrentThread();
        // The sleep has no time limit, so it has to be ended by hand for "woke" to be logged.
        k::wakeWaiters(static_cast<u32>(k::WaitType::Sleep), 0, 0, false);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"umd 1 50 77", "woke"}));
}

} // namespace

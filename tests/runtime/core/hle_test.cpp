/*
 * Checks how library functions are looked up by name and number, and how a game's imports are
 * bound and then called by index. Static registrations add three small tables for the lookup
 * tests. The HleBinding fixture installs an image with five imports, adds one guest export and
 * only then binds, because the expected bindings depend on both. Its tests go through psp_hle_call
 * and compare registers, log text, thread fields and the pending reschedule request.
 */
#include "runtime/core/hle.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "guest_image.h"
#include "runtime/core/log.h"
#include "runtime/kernel/kernel_testing.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace {

using kt2test::countOf;

// Raised by guestExport and zeroed at the end of SetUp, so a test sees only its own calls.
int guestCalls = 0;

// Arguments arrive in r[4] and r[5] and the result leaves in r[2], as in the MIPS calling
// convention.
void addArgs(PspContext* c) { c->r[2] = c->r[4] + c->r[5]; }
void returnSeven(PspContext* c) { c->r[2] = 7; }
// Its result differs from the 7 of returnSeven, so a test can tell which of the two candidates for
// KtLib 0x2 ran.
void guestExport(PspContext* c) {
    ++guestCalls;
    c->r[2] = 0x600D;
}

// Test libraries. KtSplit has two tables, as sceUtility has.
const kt2rt::HleFunction kLibRows[] = {
    {0x00000001, "ktAdd", addArgs},
    {0x00000002, "ktExportedToo", returnSeven},
};
// Objects in one file are initialised in order, so the module is complete when the registration
// below receives it.
kt2rt::HleModule libModule{"KtLib", kLibRows, std::size(kLibRows), nullptr};
kt2rt::HleRegistration libRegistration{libModule};

const kt2rt::HleFunction kSplitFirstRows[] = {{0x00000010, "ktSplitFirst", returnSeven}};
kt2rt::HleModule splitFirst{"KtSplit", kSplitFirstRows, std::size(kSplitFirstRows), nullptr};
kt2rt::HleRegistration splitFirstRegistration{splitFirst};

// Same library name as splitFirst but another number, so a lookup that stopped at the first
// KtSplit table would miss this row.
const kt2rt::HleFunction kSplitSecondRows[] = {{0x00000020, "ktSplitSecond", addArgs}};
kt2rt::HleModule splitSecond{"KtSplit", kSplitSecondRows, std::size(kSplitSecondRows), nullptr};
kt2rt::HleRegistration splitSecondRegistration{splitSecond};

TEST(HleRegistry, LookupSearchesEveryTableOfALibrary) {
    struct Case {
        const char* module;
        u32 nid;
        const kt2rt::HleFunction* expected;
    };
    // Rows are compared by address, so an equal copy would not pass. KtSplit with 0x1 must fail
    // although KtLib has that number.
    const Case cases[] = {
        {"KtLib", 0x1, &kLibRows[0]},
        {"KtLib", 0x2, &kLibRows[1]},
        {"KtSplit", 0x10, &kSplitFirstRows[0]},
        {"KtSplit", 0x20, &kSplitSecondRows[0]},
        {"KtSplit", 0x1, nullptr},
        {"ktlib", 0x1, nullptr}, // library names compare exactly
        {"KtLi", 0x1, nullptr},
        {"KtLib", 0x3, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kt2rt::findHleFunction(c.module, c.nid), c.expected) << c.module << " " << c.nid;
    }
}

TEST(HleRegistry, TheOneRowTablesAnswerZero) {
    for (auto [module, nid, name] :
         {std::tuple{"SysMemUserForUser", 0x1B4217BCu, "sceKernelSetCompiledSdkVersion603_605"},
          std::tuple{"scePower", 0x469989ADu, "scePowerSetClockFrequency630"}}) {
        const kt2rt::HleFunction* f = kt2rt::findHleFunction(module, nid);
        ASSERT_NE(f, nullptr) << module;
        EXPECT_STREQ(f->name, name);
        EXPECT_EQ(f->handler, kt2rt::hleReturnZero);
    }
    // r[2] starts non-zero to prove that the handler writes it, and r[3] must survive the call.
    PspContext c{};
    c.r[2] = 0x1234;
    c.r[3] = 0x5678;
    kt2rt::hleReturnZero(&c);
    EXPECT_EQ(c.r[2], 0u);
    EXPECT_EQ(c.r[3], 0x5678u);
}

// Indexes into the import rows of SetUp, so both must keep the same order. kImportCount is 5, the
// first index past the table.
enum Import : u32 { kAdd, kSplit, kExported, kMissing, kSdkVersion, kImportCount };

class HleBinding : public testing::Test {
protected:
    void SetUp() override {
        img_.funcs = {{0x08900000, 0x10, guestExport}};
        img_.imports = {
            {"KtLib", 0x00000001, 0x08A00000},
            {"KtSplit", 0x00000020, 0x08A00008},
            {"KtLib", 0x00000002, 0x08A00010},
            {"KtLib", 0x0000DEAD, 0x08A00018},
            {"SysMemUserForUser", 0x1B4217BC, 0x08A00020},
        };
        // The image keeps pointers into the two vectors, so they must be filled before this and
        // not grow afterwards.
        img_.install();
        kt2rt::addGuestExport("KtLib", 0x00000002, 0x08900000);
        // Captures of standard error cannot nest, so this one ends within SetUp and leaves the
        // tests free to start their own.
        testing::internal::CaptureStderr();
        kt2rt::bindImports();
        bindLog_ = testing::internal::GetCapturedStderr();
        guestCalls = 0;
    }
    void TearDown() override {
        kt2rt::setHleTrace(false);
        kt2rt::setLogLevel(kt2rt::kLogInfo);
        // The current thread is a local of the test body and is already gone here, so the pointer
        // to it must not stay.
        kt2rt::kernel::setCurrentThreadForTesting(nullptr);
    }

    kt2test::GuestImage img_;
    std::string bindLog_;
};

TEST_F(HleBinding, ImportsBindToGuestExportsFirstThenToRows) {
    EXPECT_EQ(kt2rt::hleBinding(kAdd)->function, &kLibRows[0]);
    EXPECT_EQ(kt2rt::hleBinding(kSplit)->function, &kSplitSecondRows[0]);
    EXPECT_EQ(kt2rt::hleBinding(kExported)->guestAddress, 0x08900000u);
    // KtLib 0x2 also has the row ktExportedToo. The guest export wins, which leaves the function
    // null and the address set.
    EXPECT_EQ(kt2rt::hleBinding(kExported)->function, nullptr);
    EXPECT_EQ(kt2rt::hleBinding(kMissing)->function, nullptr);
    EXPECT_STREQ(kt2rt::hleBinding(kMissing)->module, "KtLib");
    EXPECT_EQ(kt2rt::hleBinding(kSdkVersion)->function->handler, kt2rt::hleReturnZero);
    EXPECT_EQ(kt2rt::hleBinding(kImportCount), nullptr);

    EXPECT_EQ(
        countOf(bindLog_, " W HLE      no implementation for KtLib:0000dead (stub 08a00018)\n"), 1)
        << bindLog_;
    EXPECT_EQ(countOf(bindLog_, "no implementation"), 1);
    EXPECT_EQ(countOf(bindLog_, " I HLE      bound 5 imports (1 unimplemented)\n"), 1) << bindLog_;
}

TEST_F(HleBinding, HandlerCallsAreTracedCountedAndPreemptible) {
    kt2rt::setLogLevel(kt2rt::kLogDebug);
    kt2rt::setHleTrace(true);
    kt2rt::kernel::Thread thread;
    thread.uid = 0x101;
    kt2rt::kernel::setCurrentThreadForTesting(&thread);
    PspContext c{};
    c.r[4] = 40;
    c.r[5] = 2;
    c.r[31] = 0x08804abc;
    c.threadId = 0x101;

    // Requested before the call, so that finding it gone afterwards shows that the call passed a
    // preemption point.
    kt2rt::kernel::requestReschedule();
    testing::internal::CaptureStderr();
    psp_hle_call(&c, kAdd);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.r[2], 42u);
    EXPECT_EQ(countOf(log, " D HLE      ktAdd(00000028, 00000002, 00000000, 00000000) thread=257 "
                           "ra=08804abc\n"),
              1)
        << log;
    EXPECT_EQ(countOf(log, " D HLE        -> 0000002a\n"), 1) << log;
    EXPECT_EQ(countOf(log, "\n"), 2);
    EXPECT_STREQ(thread.lastHleName, "ktAdd");
    EXPECT_EQ(thread.lastHleRa, 0x08804abcu);
    EXPECT_EQ(thread.hleCalls, 1u);
    EXPECT_FALSE(kt2rt::kernel::rescheduleRequested()) << "the preemption point was not reached";
}

TEST_F(HleBinding, GuestExportsAreCalledWithoutTraceOrPreemption) {
    kt2rt::setLogLevel(kt2rt::kLogDebug);
    kt2rt::setHleTrace(true);
    kt2rt::kernel::Thread thread;
    kt2rt::kernel::setCurrentThreadForTesting(&thread);
    PspContext c{};
    kt2rt::kernel::requestReschedule();
    testing::internal::CaptureStderr();
    psp_hle_call(&c, kExported);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(guestCalls, 1);
    EXPECT_EQ(c.r[2], 0x600Du);
    EXPECT_EQ(log, "");
    EXPECT_EQ(thread.hleCalls, 0u);
    EXPECT_TRUE(kt2rt::kernel::rescheduleRequested());
    // The call left the request pending; it is taken here so that it does not reach a later test.
    kt2rt::kernel::preemptionPoint();
}

TEST_F(HleBinding, UnimplementedImportsWarnFourTimesAndReturnZero) {
    PspContext c{};
    c.r[4] = 0x11;
    c.r[5] = 0x22;
    c.r[31] = 0x08804000;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        // Refilled before each call, so the zero below must come from that very call, also after
        // the warnings have stopped at four.
        c.r[2] = 0xFFFFFFFF;
        psp_hle_call(&c, kMissing);
        EXPECT_EQ(c.r[2], 0u);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(log, " W HLE      unimplemented KtLib:0000dead called (a0=00000011 "
                           "a1=00000022 ra=08804000)\n"),
              4)
        << log;
    EXPECT_EQ(kt2rt::hleBinding(kMissing)->calls, 10u);
}

TEST_F(HleBinding, AnImageWithoutImportsStillReports) {
    // Replaces img_ as the registered image. Its destructor unregisters it again, and img_ then
    // finds that it is not the registered one and does nothing.
    kt2test::GuestImage empty;
    empty.install();
    testing::internal::CaptureStderr();
    kt2rt::bindImports();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(log, " I HLE      bound 0 imports (0 unimplemented)\n"), 1) << log;
    EXPECT_EQ(kt2rt::hleBinding(0), nullptr);
}

TEST_F(HleBinding, AnIndexPastTheImportTableIsFatal) {
    PspContext c{};
    c.r[31] = 0x08804000;
    kt2test::expectFatal([&] { psp_hle_call(&c, kImportCount); },
                         "Library call through import 5, but the game has 5 imports (ra=08804000)");
    // The largest index must be printed unsigned, as 4294967295 and not as -1.
    kt2test::expectFatal([&] { psp_hle_call(&c, 0xFFFFFFFF); },
                         "Library call through import 4294967295, but the game has 5 imports "
                         "(ra=08804000)");
}

} // namespace

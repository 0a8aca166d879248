/*
 * These tests check the helpers that the utility self tests are built from: counting checks,
 * calling a handler by library and NID, handing out guest memory, and filling a savedata request.
 * A small echo module is registered before the tests run, so that calls have a handler with a
 * known answer. Guest memory is filled with 0xEE first where a test must show which bytes a helper
 * writes.
 */
#include "runtime/utility/self_test_toolkit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "self_test_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;

constexpr u32 kScratch = 0x09000000;
constexpr u32 kRequest = 0x09001000;

// A row that reports its arguments and clobbers what it may.
void echoArguments(PspContext* c) {
    // Each argument lands in its own hex digit, so a swapped or lost one shows: 1, 2, 3 give
    // 0x321. The result goes to r[2], where callHle is expected to pick it up.
    c->r[2] = c->r[4] + c->r[5] * 16 + c->r[6] * 256;
    c->r[4] = c->r[5] = c->r[6] = 0xBAD;
    c->r[31] = 0;
}
const kt2rt::HleFunction kEchoRows[] = {{0x11112222, "selfTestEcho", echoArguments}};
kt2rt::HleModule echoModule{"SelfTestEcho", kEchoRows, 1, nullptr};
// Registers as the program starts. The rows and the module stand above it because objects in one
// file are initialized in order, and they are static so that they outlive the registration.
kt2rt::HleRegistration echoRegistration{echoModule};

using SelfTestToolkit = SelfTestFixture;

TEST_F(SelfTestToolkit, ChecksAreCountedAndFailuresLoggedWithTheirValues) {
    const std::string log = captured([] {
        recordCheck("fine", true, 1, 1);
        recordCheck("broken thing", false, 0x80110001, 0);
    });
    // Both counts are relative to those taken in SetUp, so the deliberate failure here does not
    // depend on earlier tests.
    EXPECT_EQ(passed(), 1u);
    EXPECT_EQ(failed(), 1u);
    EXPECT_NE(log.find("E TEST     FAIL: broken thing (got 80110001, want 00000000)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("fine"), std::string::npos);
}

TEST_F(SelfTestToolkit, CallHleRunsTheHandlerOnACopyOfTheContext) {
    PspContext c{};
    // Each register gets a value of its own, so a register changed or swapped by the call shows in
    // the comparison below.
    for (u32 i = 0; i < 32; ++i) c.r[i] = 100 + i;
    c.threadId = 0x105;
    const PspContext before = c;
    EXPECT_EQ(callHle(&c, "SelfTestEcho", 0x11112222, {1, 2, 3}), 0x321u);
    // The handler overwrote r[4] to r[6] and r[31] in its context. That none of it shows here
    // proves it worked on a copy, and that the result comes back only as the return value.
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);

    // Unknown NID, and a library name that differs only in case.
    const std::string log = captured([&] {
        EXPECT_EQ(callHle(&c, "SelfTestEcho", 0x11112223, {}), 0xFFFFFFFFu);
        EXPECT_EQ(callHle(&c, "selftestecho", 0x11112222, {}), 0xFFFFFFFFu);
    });
    EXPECT_NE(log.find("missing HLE SelfTestEcho:11112223"), std::string::npos) << log;
    EXPECT_NE(log.find("missing HLE selftestecho:11112222"), std::string::npos) << log;
}

TEST_F(SelfTestToolkit, MemHandsOutZeroedBlocksOnSixteenByteSteps) {
    std::memset(guest(kScratch), 0xEE, 0x100);
    Mem mem{kScratch, 7, kScratch};
    EXPECT_EQ(mem.alloc(10), kScratch);
    EXPECT_EQ(mem.alloc(16), kScratch + 16);
    EXPECT_EQ(mem.alloc(17), kScratch + 32);
    // The 17 bytes take two steps of 16, so the next block starts at 32 + 32 = 64.
    EXPECT_EQ(mem.next, kScratch + 64);
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(guest(kScratch)[i], 0) << i;
    EXPECT_EQ(guest(kScratch + 10)[0], 0xEE); // the padding is not touched
    // The 16 bytes of the second block and the 17 of the third lie back to back, 33 in all.
    for (u32 i = 0; i < 33; ++i) EXPECT_EQ(guest(kScratch + 16)[i], 0) << i;
}

TEST_F(SelfTestToolkit, RequestBuilderWritesTheNamedFieldsOnly) {
    std::memset(guest(kRequest), 0xEE, 1600);
    buildSavedataRequest(kRequest, 12, "0000123456789012345678", "FILE_NAME_LONG.BIN", 0x08900000,
                         8192, 5000);
    EXPECT_EQ(guestWord(kRequest + sd::kSize), 1536u);
    EXPECT_EQ(guestWord(kRequest + sd::kMode), 12u);
    EXPECT_EQ(guestText(kRequest + sd::kGameName, 13), "KT2TEST00");
    EXPECT_EQ(guestText(kRequest + sd::kSaveName, 20), "0000123456789012345"); // 19 + NUL
    EXPECT_EQ(guestText(kRequest + sd::kFileName, 13), "FILE_NAME_LO");
    EXPECT_EQ(guestWord(kRequest + sd::kDataBuf), 0x08900000u);
    EXPECT_EQ(guestWord(kRequest + sd::kDataBufSize), 8192u);
    EXPECT_EQ(guestWord(kRequest + sd::kDataSize), 5000u);
    EXPECT_EQ(guestWord(kRequest + sd::kSecureVersion), 1u);
    u32 nonZero = 0;
    // Counting the nonzero bytes catches a stray write in any other field, and also a field left
    // at 0xEE. 5000 is 0x1388 and so counts as two bytes, while 8192 is 0x2000 and counts as one.
    for (u32 i = 0; i < 1536; ++i) nonZero += guest(kRequest)[i] != 0;
    // size 1, mode 1, three names 9 + 19 + 12, buffer 2, its size 1, data size 2, version 1
    EXPECT_EQ(nonZero, 48u);
    EXPECT_EQ(guest(kRequest + 1536)[0], 0xEE);
}

} // namespace

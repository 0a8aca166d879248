// Event flags through their library rows: wait modes and clearing, several waiters, errors,
// deletion and the status record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kName = 0x08B00000;
constexpr u32 kRecord = 0x08B00100;
constexpr u32 kTimeout = 0x08B00200;
constexpr u32 kResult = 0x08B00300;
constexpr u32 kResult2 = 0x08B00304;
constexpr u32 kResult3 = 0x08B00308;
constexpr u32 kMultiple = 0x200;

class EventFlags : public kt2test::LibraryTest {
protected:
    u32 createFlag(u32 attr, u32 pattern) {
        return call("sceKernelCreateEventFlag", {guestText(kName, "flag"), attr, pattern, 0});
    }
    u32 pattern(u32 flag) {
        call("sceKernelReferEventFlagStatus", {flag, kRecord});
        return readWord(kRecord + 44);
    }
    void waiter(const std::string& name, s32 priority, u32 flag, u32 bits, u32 mode, u32 result) {
        spawn(name, priority, [=, this](PspContext* c) {
            u32 v0 = call(c, "sceKernelWaitEventFlag", {flag, bits, mode, result, 0});
            events.push_back(name + ":" + hex(v0) + " saw " + hex(readWord(result)));
        });
    }
};

TEST_F(EventFlags, ModesMatchAndClearAsTheySay) {
    struct Case {
        u32 bits;
        u32 mode;
        u32 v0;
        u32 patternAfter;
    };
    // Every case starts from the pattern 0b0101; the result word always receives it.
    const Case cases[] = {
        {0b0011, 0x00, 0x800201af, 0b0101}, // all of the bits: no match
        {0b0011, 0x01, 0, 0b0101},          // any of them
        {0b0011, 0x21, 0, 0b0100},          // ... clearing the matched bits
        {0b0011, 0x20, 0x800201af, 0b0101}, // no match clears nothing
        {0b0101, 0x10, 0, 0},               // all, clearing the whole pattern
        {0b0011, 0x11, 0, 0},               // any, clearing the whole pattern
        {0b0101, 0x30, 0, 0},               // clear-all wins over clear-matched
        {0b0100, 0x00, 0, 0b0101},
    };
    for (const Case& t : cases) {
        u32 flag = createFlag(0, 0b0101);
        writeWord(kResult, 0xDEAD);
        EXPECT_EQ(call("sceKernelPollEventFlag", {flag, t.bits, t.mode, kResult}), t.v0) << t.mode;
        EXPECT_EQ(readWord(kResult), 0b0101u) << t.mode;
        EXPECT_EQ(pattern(flag), t.patternAfter) << t.mode;
    }
    // A wait that matches at once needs no thread.
    u32 flag = createFlag(0, 0b0110);
    EXPECT_EQ(call("sceKernelWaitEventFlag", {flag, 0b0010, 0x20, 0, 0}), 0u);
    EXPECT_EQ(pattern(flag), 0b0100u);
    EXPECT_EQ(call("sceKernelClearEventFlag", {flag, 0b1011}), 0u); // keeps the bits given
    EXPECT_EQ(pattern(flag), 0u);
}

TEST_F(EventFlags, ErrorsComeBeforeAnyMatch) {
    u32 flag = createFlag(0, 0b1111);
    struct Case {
        const char* row;
        std::vector<u32> args;
        u32 v0;
    };
    const Case cases[] = {
        {"sceKernelPollEventFlag", {flag, 1, 0x02, 0}, 0x80020195},
        {"sceKernelPollEventFlag", {flag, 1, 0x40, 0}, 0x80020195},
        {"sceKernelPollEventFlag", {flag, 0, 0x01, 0}, 0x800201b1},
        {"sceKernelPollEventFlag", {0x999, 1, 0, 0}, 0x8002019a},
        {"sceKernelPollEventFlag", {flag, 1, 0x20, 0x00000008}, 0x800200d3},
        {"sceKernelWaitEventFlag", {flag, 1, 0x20, 0, 0x00000008}, 0x800200d3},
        {"sceKernelSetEventFlag", {0x999, 1}, 0x8002019a},
        {"sceKernelClearEventFlag", {0x999, 1}, 0x8002019a},
        {"sceKernelDeleteEventFlag", {0x999}, 0x8002019a},
        {"sceKernelReferEventFlagStatus", {flag, 0x09FFFFF0}, 0x800200d3},
    };
    for (const Case& t : cases) {
        PspContext ctx{};
        for (size_t i = 0; i < t.args.size(); ++i) ctx.r[4 + i] = t.args[i];
        EXPECT_EQ(call(&ctx, t.row), t.v0) << t.row << " mode " << t.args[2];
        EXPECT_EQ(pattern(flag), 0b1111u) << t.row;
    }
}

TEST_F(EventFlags, ASetServesWaitersInOrderEachClearingBeforeTheNext) {
    u32 flag = createFlag(kMultiple, 0);
    // The more urgent threads begin their waits first: "clear", "other", then "late".
    waiter("late", 0x30, flag, 0b01, 0x10, kResult);
    waiter("clear", 0x20, flag, 0b01, 0x10, kResult2); // clears the whole pattern
    waiter("other", 0x21, flag, 0b10, 0x01, kResult3); // so this one no longer matches
    spawn("set", 0x40, [&](PspContext* c) {
        pause(200);
        EXPECT_EQ(call(c, "sceKernelSetEventFlag", {flag, 0b11}), 0u);
        k::yieldCurrentThread();
        EXPECT_EQ(pattern(flag), 0u);
        EXPECT_EQ(readWord(kRecord + 48), 2u); // two threads still wait
        EXPECT_EQ(call(c, "sceKernelSetEventFlag", {flag, 0b10}), 0u);
        k::yieldCurrentThread();
        EXPECT_EQ(call(c, "sceKernelDeleteEventFlag", {flag}), 0u);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    writeWord(kResult, 0);
    run();
    // The deleted flag writes nothing to the result word of "late".
    EXPECT_EQ(events,
              (std::vector<std::string>{"clear:0 saw 3", "other:0 saw 2", "late:800201b5 saw 0"}));
}

TEST_F(EventFlags, OnlyAttr0x200AllowsASecondWaiterAndAFailedWaitReportsThePattern) {
    u32 flag = createFlag(0, 0b100);
    writeWord(kTimeout, 300);
    waiter("holder", 0x20, flag, 0b1, 0, kResult);
    spawn("second", 0x21, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelWaitEventFlag", {flag, 0b1, 0, 0, 0}), 0x800201b0u);
        // A timed-out wait, once the first has gone, leaves the current pattern.
        EXPECT_EQ(call(c, "sceKernelSetEventFlag", {flag, 0b1}), 0u);
        writeWord(kResult2, 0);
        EXPECT_EQ(call(c, "sceKernelWaitEventFlag", {flag, 0b1000, 0, kResult2, kTimeout}),
                  0x800201a8u);
        EXPECT_EQ(readWord(kResult2), 0b101u);
        EXPECT_EQ(readWord(kTimeout), 0u);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"holder:0 saw 5"}));
}

TEST_F(EventFlags, TheStatusRecordIsWrittenWhole) {
    std::memset(kt2rt::guestPointer(kRecord), 0xAA, 64);
    u32 flag = call("sceKernelCreateEventFlag", {guestText(kName, "evf"), 0x201, 0x30, 0});
    call("sceKernelSetEventFlag", {flag, 0x101});
    writeWord(kRecord, 200);
    EXPECT_EQ(call("sceKernelReferEventFlagStatus", {flag, kRecord}), 0u);
    const u8* record = kt2rt::guestPointer(kRecord);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 4)), "evf");
    EXPECT_EQ(record[8], 0xAA); // the bytes after the name's NUL stay
    const u32 words[][2] = {{0, 52}, {36, 0x201}, {40, 0x30}, {44, 0x131}, {48, 0}};
    for (const auto& [offset, value] : words)
        EXPECT_EQ(readWord(kRecord + offset), value) << offset;
    EXPECT_EQ(record[52], 0xAA);
}

} // namespace

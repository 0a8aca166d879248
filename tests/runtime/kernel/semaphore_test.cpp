// Semaphores through their library rows: service order, the 0x100 attribute, errors, deletion
// and the status record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

namespace k = kt2rt::kernel;

// Checks semaphores by calling their library rows by name, with names, status records and timeout
// words at fixed guest addresses. Helpers create a semaphore and spawn threads that block on it
// and log their result. A less urgent thread then signals or deletes it, so the waiters are
// already queued by that time. The count is read back through the status row, which overwrites the
// shared record.
constexpr u32 kName = 0x08B00000;
constexpr u32 kRecord = 0x08B00100;
constexpr u32 kTimeout = 0x08B00200;
// With this attribute a signal also looks at waiters behind one it cannot satisfy.
constexpr u32 kServeBehind = 0x100;

class Semaphores : public kt2test::LibraryTest {
protected:
    u32 createSema(u32 attr, s32 count, s32 max) {
        return call("sceKernelCreateSema", {guestText(kName, "sema"), attr, static_cast<u32>(count),
                                            static_cast<u32>(max)});
    }
    // A thread that waits for need and logs "<name>:<v0 in hex>" when the wait ends.
    void waiter(const std::string& name, s32 priority, u32 sema, s32 need) {
        // The captures are copies because the body runs after waiter() has returned; references to
        // its parameters would dangle.
        spawn(name, priority, [=, this](PspContext* c) {
            // A timeout address of 0 means the wait has no time limit.
            u32 v0 = call(c, "sceKernelWaitSema", {sema, static_cast<u32>(need), 0});
            events.push_back(name + ":" + hex(v0));
        });
    }
    // The current count is the word at offset 44. The call passes no thread context, so this
    // helper works inside a thread and after run() alike.
    s32 count(u32 sema) {
        call("sceKernelReferSemaStatus", {sema, kRecord});
        return static_cast<s32>(readWord(kRecord + 44));
    }
};

TEST_F(Semaphores, WaitersAreServedInWaitOrderNotByPriority) {
    u32 sema = createSema(0, 0, 5);
    // "late" is more urgent but begins its wait after "early".
    waiter("early", 0x30, sema, 1);
    spawn("late", 0x20, [&](PspContext* c) {
        // The pause lets the less urgent "early" run and queue first.
        pause(100);
        u32 v0 = call(c, "sceKernelWaitSema", {sema, 1, 0});
        events.push_back("late:" + hex(v0));
    });
    spawn("signal", 0x40, [&](PspContext* c) {
        // 500 us outlasts the pause of 100 in "late", so both threads are queued before the first
        // signal.
        pause(500);
        events.push_back("signal");
        // The woken thread is more urgent than this one and runs before the call returns, so its
        // event comes before the next "signal".
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0u);
        events.push_back("signal");
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0u);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"signal", "early:0", "signal", "late:0"}));
}

TEST_F(Semaphores, ASignalStopsAtTheFirstWaiterItCannotServeUnlessAttr0x100) {
    struct Case {
        u32 attr;
        std::vector<std::string> afterFirstSignal;
        s32 countAfterFirstSignal;
    };
    const Case cases[] = {
        {0, {}, 1},
        {kServeBehind, {"small:0"}, 0},
    };
    for (const Case& t : cases) {
        // The fixture is set up and torn down by hand in the loop, so the second attribute starts
        // with an empty event list and its own semaphore.
        SetUp();
        u32 sema = createSema(t.attr, 0, 5);
        // "big" is the more urgent, so it runs first and stands at the head of the queue with a
        // need of 2.
        waiter("big", 0x20, sema, 2);
        waiter("small", 0x21, sema, 1);
        spawn("signal", 0x40, [&](PspContext* c) {
            EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0u);
            k::yieldCurrentThread();
            // With attribute 0 the unserved "big" blocks the queue: the count stays at 1 although
            // "small" needs no more than that. With 0x100 "small" takes it and the count is 0.
            EXPECT_EQ(events, t.afterFirstSignal) << t.attr;
            EXPECT_EQ(count(sema), t.countAfterFirstSignal) << t.attr;
            events.clear();
            // Attribute 0 has 1 + 2 = 3, enough for 2 and then 1. With 0x100 it is 0 + 2, which
            // "big" uses up. Both end at 0.
            EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 2}), 0u);
            k::yieldCurrentThread();
            k::requestExit(0);
        });
        run();
        // The second signal serves the big waiter; without 0x100 the small one follows on the
        // count the first signal left.
        std::vector<std::string> rest = t.attr ? std::vector<std::string>{"big:0"}
                                               : std::vector<std::string>{"big:0", "small:0"};
        EXPECT_EQ(events, rest) << t.attr;
        EXPECT_EQ(count(sema), 0) << t.attr;
        TearDown();
    }
}

TEST_F(Semaphores, ANewcomerNeverTakesTheCountAheadOfAWaitingThread) {
    u32 sema = createSema(0, 0, 5);
    waiter("big", 0x20, sema, 2);
    spawn("newcomer", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0u); // too little for "big"
        EXPECT_EQ(count(sema), 1);
        // The count of 1 would cover this poll, yet it fails with 0x800201ad because "big" is
        // still waiting.
        events.push_back("poll:" + hex(call(c, "sceKernelPollSema", {sema, 1})));
        // The same request as a wait queues behind "big" and blocks.
        events.push_back("newcomer:" + hex(call(c, "sceKernelWaitSema", {sema, 1, 0})));
    });
    spawn("signal", 0x40, [&](PspContext* c) {
        events.push_back("signal");
        // 1 + 2 = 3 serves "big" with 2 and then "newcomer" with 1, leaving 0.
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 2}), 0u);
        k::yieldCurrentThread();
        EXPECT_EQ(count(sema), 0);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"poll:800201ad", "signal", "big:0", "newcomer:0"}));
}

TEST_F(Semaphores, ErrorsLeaveTheCountAsItWas) {
    // The count is 1 and the maximum 2; the limits in the table follow from these two.
    u32 sema = createSema(0, 1, 2);
    struct Case {
        const char* row;
        std::vector<u32> args;
        u32 v0;
    };
    const Case cases[] = {
        {"sceKernelWaitSema", {sema, 3, 0}, 0x800201bd}, // more than the maximum
        {"sceKernelWaitSema", {sema, 0, 0}, 0x800201bd},
        {"sceKernelWaitSema", {sema, 1, 0x00000004}, 0x800200d3}, // timeout word not in memory
        {"sceKernelWaitSema", {0x999, 1, 0}, 0x80020199},
        {"sceKernelSignalSema", {sema, 2}, 0x800201ae}, // 1 + 2 > 2
        {"sceKernelSignalSema", {sema, 0}, 0x800201bd},
        {"sceKernelSignalSema", {sema, 0xFFFFFFFF}, 0x800201bd}, // would take the count below 0
        {"sceKernelSignalSema", {sema, 0x7FFFFFFF}, 0x800201ae},
        {"sceKernelPollSema", {sema, 2}, 0x800201ad},
        {"sceKernelPollSema", {sema, 0}, 0x800201bd},
        {"sceKernelPollSema", {0x999, 1}, 0x80020199},
        {"sceKernelReferSemaStatus", {sema, 0x00000010}, 0x800200d3},
        {"sceKernelReferSemaStatus", {sema, 0x09FFFFF0}, 0x800200d3}, // runs off main RAM
        {"sceKernelDeleteSema", {0x999}, 0x80020199},
        {"sceKernelCreateSema", {0, 0, 0xFFFFFFFF, 1}, 0x800201bd},
    };
    for (const Case& t : cases) {
        PspContext ctx{};
        // The arguments vary in number, so they go into the registers by hand, from register 4 on,
        // and the call itself gets an empty list.
        for (size_t i = 0; i < t.args.size(); ++i) ctx.r[4 + i] = t.args[i];
        // No thread is current here, yet the bad waits return their own codes: the arguments are
        // checked before the lack of a thread is.
        EXPECT_EQ(call(&ctx, t.row, {}), t.v0) << t.row << " " << std::hex << t.args[0];
        EXPECT_EQ(count(sema), 1) << t.row;
    }
    // The count of 1 is still usable after the failed calls, and this poll takes it.
    EXPECT_EQ(call("sceKernelPollSema", {sema, 1}), 0u);
    EXPECT_EQ(count(sema), 0);
    // Without a thread there is nobody to block.
    EXPECT_EQ(call("sceKernelWaitSema", {sema, 1, 0}), 0x80020064u);
}

TEST_F(Semaphores, DeletionWakesEveryWaiterAndATimeoutEndsOne) {
    u32 sema = createSema(0, 0, 5);
    waiter("a", 0x20, sema, 1);
    waiter("b", 0x21, sema, 1);
    // 100 us runs out long before the deletion at 2000, so "timed" ends first and its word is set
    // to 0.
    writeWord(kTimeout, 100);
    spawn("timed", 0x22, [&](PspContext* c) {
        u32 v0 = call(c, "sceKernelWaitSema", {sema, 1, kTimeout});
        events.push_back("timed:" + hex(v0) + " left " + std::to_string(readWord(kTimeout)));
    });
    spawn("delete", 0x40, [&](PspContext* c) {
        pause(2000);
        // Deletion ends the remaining waits with 0x800201b5, in the order in which they began.
        EXPECT_EQ(call(c, "sceKernelDeleteSema", {sema}), 0u);
        k::yieldCurrentThread();
        // The uid is unknown from here on, as for a semaphore that was not created.
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0x80020199u);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events,
              (std::vector<std::string>{"timed:800201a8 left 0", "a:800201b5", "b:800201b5"}));
}

TEST_F(Semaphores, TheStatusRecordIsWrittenWhole) {
    // The 0xAA pattern shows which bytes the row writes and which it leaves alone.
    std::memset(kt2rt::guestPointer(kRecord), 0xAA, 64);
    u32 sema = call("sceKernelCreateSema",
                    {guestText(kName, "a semaphore name of forty characters!!!"), 0x1FF, 2, 7});
    // A need of 3 is within the maximum of 7 but above the count of 2, so the thread blocks and is
    // counted as a waiter.
    waiter("w", 0x20, sema, 3);
    spawn("refer", 0x30, [&](PspContext* c) {
        writeWord(kRecord, 8); // the size the caller gives does not matter
        EXPECT_EQ(call(c, "sceKernelReferSemaStatus", {sema, kRecord}), 0u);
        k::requestExit(0);
    });
    run();
    const u8* record = kt2rt::guestPointer(kRecord);
    EXPECT_EQ(readWord(kRecord), 56u);
    // 32 bytes read from the guest, 31 of them kept with the NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 4)),
              "a semaphore name of forty chara");
    EXPECT_EQ(record[35], 0); // the NUL sits in the last name byte
    // Pairs of offset and value: the attribute is at 36, the current count at 44, the maximum at
    // 48 and the number of waiting threads at 52.
    const u32 words[][2] = {{36, 0x1FF}, {40, 0}, {44, 2}, {48, 7}, {52, 1}};
    for (const auto& [offset, value] : words)
        EXPECT_EQ(readWord(kRecord + offset), value) << offset;
    EXPECT_EQ(record[56], 0xAA); // nothing past the record
}

} // namespace

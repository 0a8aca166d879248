// The callback and interrupt rows: notification and checks, deletion by type, callbacks during
// sleeps, waits that a callback's own wait interrupts, interrupt suspension and sub-interrupt
// handlers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "runtime/kernel/interrupts.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kName = 0x08B00000;
constexpr u32 kTimeout = 0x08B00200;

class CallbackCalls : public kt2test::LibraryTest {
protected:
    // Microseconds of virtual time since the test began.
    static u64 now() { return k::kernelNowMicros() - 1000000; }
};

// The owner has the lower priority number and so runs first. The notifier gets its turn only once
// the owner sleeps, by which time the callback uids are set.
TEST_F(CallbackCalls, NotifiedCallbacksRunOnCheckAndDuringACallbackSleep) {
    u32 keep = 0;
    u32 owner = spawn("owner", 0x20, [&](PspContext* c) {
        keep = call(c, "sceKernelCreateCallback",
                    {guestText(kName, "keep"), guestFunction([&](PspContext* cb) {
                         // A callback receives the number of notifications since its last run, the
                         // argument of the latest one, and the value given at creation.
                         events.push_back("keep " + std::to_string(cb->r[4]) + " " + hex(cb->r[5]) +
                                          " " + hex(cb->r[6]));
                         cb->r[2] = 0;
                     }),
                     0xC0});
        u32 once = call(c, "sceKernelCreateCallback",
                        {guestText(kName, "once"), guestFunction([&](PspContext* cb) {
                             events.push_back("once");
                             cb->r[2] = 1; // non-zero: delete me
                         }),
                         0});
        // Nothing has been notified yet, so the check runs nothing and returns 0.
        EXPECT_EQ(call(c, "sceKernelCheckCallback"), 0u);
        // Two notifications before a check merge into one run: the count is 2 and the argument is
        // a2, with a1 lost.
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {keep, 0xA1}), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {keep, 0xA2}), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {once, 0}), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {0x999, 0}), 0u); // ignored
        // The result says that something ran and is not a count: two callbacks run here and it is
        // still 1.
        EXPECT_EQ(call(c, "sceKernelCheckCallback"), 1u);
        EXPECT_EQ(k::findObject(once), nullptr);
        // Running a callback uses up its notifications, so a second check finds none.
        EXPECT_EQ(call(c, "sceKernelCheckCallback"), 0u);
        events.push_back("sleep");
        // Running a callback does not end this sleep. "keep" runs inside it, and the call returns
        // only after the wake-up.
        EXPECT_EQ(call(c, "sceKernelSleepThreadCB"), 0u);
        events.push_back("woken");
        k::requestExit(0);
    });
    spawn("notifier", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {keep, 0xB0}), 0u);
        k::yieldCurrentThread(); // the owner runs it and sleeps on
        events.push_back("wakeup");
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {owner}), 0u);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"keep 2 a2 c0", "once", "sleep", "keep 1 b0 c0",
                                                "wakeup", "woken"}));
}

TEST_F(CallbackCalls, ReleasesDuringACallbacksOwnWaitReachTheWaitItInterrupted) {
    // The owner stands in a wait that allows callbacks; at 100 µs its callback is notified and
    // delays 1000 µs; at 300 µs, while that delay runs, another thread releases the standing
    // wait. The callback's delay runs its full time, and the standing wait then returns what the
    // release gave it, at once.
    struct Case {
        const char* name;
        // Starts the standing wait on the owner's thread and returns what that wait gave.
        std::function<u32(PspContext*, u32 sema)> wait;
        std::function<void(PspContext*, u32 owner, u32 sema)> release;
        u32 v0;
        // The time left is fixed at the release, not at the return: 10000 less the 300 already
        // gone is 9700, although the wait returns at 1100. Zero means the word is not checked.
        u32 timeLeft; // in the timeout word, for the waits that have one
    };
    const Case cases[] = {
        {"wake-up of a sleep", [](PspContext* c, u32) { return call(c, "sceKernelSleepThreadCB"); },
         [](PspContext* c, u32 owner, u32) { call(c, "sceKernelWakeupThread", {owner}); }, 0, 0},
        {"deletion with a timeout",
         [](PspContext* c, u32 sema) {
             return call(c, "sceKernelWaitSemaCB", {sema, 1, kTimeout});
         },
         [](PspContext* c, u32, u32 sema) { call(c, "sceKernelDeleteSema", {sema}); }, 0x800201b5,
         9700},
        {"deletion without a timeout",
         [](PspContext* c, u32 sema) {
             return call(c, "sceKernelWaitSemaCB", {sema, 1, 0});
         },
         [](PspContext* c, u32, u32 sema) { call(c, "sceKernelDeleteSema", {sema}); }, 0x800201b5,
         0},
        {"signal taken for the waiter",
         [](PspContext* c, u32 sema) {
             return call(c, "sceKernelWaitSemaCB", {sema, 1, kTimeout});
         },
         [](PspContext* c, u32, u32 sema) {
             call(c, "sceKernelSignalSema", {sema, 1});
             // Taken at once: a newcomer finds nothing to poll.
             EXPECT_EQ(call(c, "sceKernelPollSema", {sema, 1}), 0x800201adu);
         },
         0, 9700},
        {"wake by uid of that wait",
         [](PspContext*, u32) {
             // No library call is used here; the thread waits directly on channel 3, with no
             // timeout word and with callbacks allowed.
             constexpr u32 kAudio = static_cast<u32>(k::WaitType::AudioOutput);
             return static_cast<u32>(k::waitWithGuestTimeout(kAudio, 3, 0, true));
         },
         [](PspContext*, u32 owner, u32) {
             // A wake has to match both the wait's type and its id, so channel 4 is turned away
             // before channel 3 succeeds.
             constexpr u32 kAudio = static_cast<u32>(k::WaitType::AudioOutput);
             EXPECT_FALSE(k::findThread(owner)->wakeWait(kAudio, 4, 1)) << "another channel";
             EXPECT_TRUE(k::findThread(owner)->wakeWait(kAudio, 3, 0x1234));
         },
         0x1234, 0},
    };
    for (const Case& t : cases) {
        // Each case needs a fresh kernel, clock and event list, as the expected times count from
        // zero. The semaphore must be created after this call.
        SetUp();
        // Written anew for each case, because a wait that ends stores its remaining time in this
        // word.
        writeWord(kTimeout, 10000);
        // The semaphore starts at 0 with a maximum of 1, so the owner's wait for 1 has to block.
        u32 sema = call("sceKernelCreateSema", {guestText(kName, "sema"), 0, 0, 1});
        u32 cb = 0;
        // At priority 0x20 the owner creates its callback and enters the wait before the releaser
        // notifies anything.
        u32 owner = spawn("owner", 0x20, [&](PspContext* c) {
            cb = call(c, "sceKernelCreateCallback",
                      {guestText(kName, "cb"), guestFunction([&](PspContext* cc) {
                           // Begins at 100 and ends at 1100, so the release at 300 falls inside
                           // this delay.
                           call(cc, "sceKernelDelayThread", {1000});
                           events.push_back("callback done at " + std::to_string(now()));
                           cc->r[2] = 0;
                       }),
                       0});
            u32 v0 = t.wait(c, sema);
            // A wake-up count of 0 shows that the wake-up ended the interrupted sleep and was not
            // saved up for a later one.
            events.push_back("wait " + hex(v0) + " at " + std::to_string(now()) + ", wake-ups " +
                             std::to_string(k::currentThread()->wakeupCount));
        });
        spawn("releaser", 0x30, [&](PspContext* c) {
            pause(100);
            call(c, "sceKernelNotifyCallback", {cb, 0});
            pause(200);
            t.release(c, owner, sema);
            pause(20000); // a wait that missed its release would outlast this
            k::requestExit(0);
        });
        run();
        EXPECT_EQ(events, (std::vector<std::string>{"callback done at 1100",
                                                    "wait " + hex(t.v0) + " at 1100, wake-ups 0"}))
            << t.name;
        if (t.timeLeft != 0) {
            EXPECT_EQ(readWord(kTimeout), t.timeLeft) << t.name;
        }
    }
}

// One thread stands in two waits on the same semaphore: its own, and the one its callback makes on
// top of it. A single deletion has to end both with 0x800201b5, the inner first, since the outer
// wait can return only after the callback has.
TEST_F(CallbackCalls, DeletingAnObjectEndsBothWaitsAThreadHasOnIt) {
    u32 sema = call("sceKernelCreateSema", {guestText(kName, "sema"), 0, 0, 1});
    u32 cb = 0;
    spawn("owner", 0x20, [&](PspContext* c) {
        cb = call(
            c, "sceKernelCreateCallback",
            {guestText(kName, "cb"), guestFunction([&](PspContext* cc) {
                 // This inner wait does not allow callbacks and has no timeout, so only the
                 // deletion can end it.
                 events.push_back("callback " + hex(call(cc, "sceKernelWaitSema", {sema, 1, 0})));
                 cc->r[2] = 0;
             }),
             0});
        events.push_back("wait " + hex(call(c, "sceKernelWaitSemaCB", {sema, 1, 0})));
    });
    spawn("deleter", 0x30, [&](PspContext* c) {
        pause(100);
        call(c, "sceKernelNotifyCallback", {cb, 0});
        pause(100);
        call(c, "sceKernelDeleteSema", {sema});
        // Leaves the owner time to record both results before the run is stopped.
        pause(20000);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"callback 800201b5", "wait 800201b5"}));
}

TEST_F(CallbackCalls, ACallbackThatWaitsAsTheWaitBeginsLeavesTheWaitItsPredicate) {
    // The lock call stores its predicate and then runs the callbacks already notified; the
    // callback's own delay must not take the predicate with it, or the unlock serves nobody.
    u32 mutex = call("sceKernelCreateMutex", {guestText(kName, "mutex"), 0, 0, 0});
    // The owner has the higher priority number, so it gets the mutex only because the locker
    // pauses first. It then holds it from 0 to 500.
    spawn("owner", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelLockMutex", {mutex, 1, 0}), 0u);
        pause(500);
        EXPECT_EQ(call(c, "sceKernelUnlockMutex", {mutex, 1}), 0u);
        pause(20000);
        k::requestExit(0);
    });
    spawn("locker", 0x20, [&](PspContext* c) {
        pause(100);
        u32 cb = call(c, "sceKernelCreateCallback",
                      {guestText(kName, "cb"), guestFunction([&](PspContext* cc) {
                           call(cc, "sceKernelDelayThread", {100});
                           cc->r[2] = 0;
                       }),
                       0});
        // Notifying itself runs nothing yet; the callback stays pending until the lock call below,
        // which allows callbacks.
        call(c, "sceKernelNotifyCallback", {cb, 0});
        // The callback delays from 100 to 200 while the mutex is still held. The lock must then
        // succeed at 500, when the owner unlocks.
        u32 v0 = call(c, "sceKernelLockMutexCB", {mutex, 1, 0});
        events.push_back("lock " + hex(v0) + " at " + std::to_string(now()));
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"lock 0 at 500"}));
}

TEST_F(CallbackCalls, DeleteCallbackErasesOnlyCallbacks) {
    u32 sema = call("sceKernelCreateSema", {0, 0, 0, 1});
    u32 thread =
        call("sceKernelCreateThread", {0, guestFunction([](PspContext*) {}), 0x20, 0, 0, 0});
    u32 callback = call("sceKernelCreateCallback", {guestText(kName, "cb"), 0x08A00000, 0});
    // A live object of another type gets the same error as the unknown uid 0x999, and the checks
    // below make sure it was not erased.
    for (u32 uid : {sema, thread, 0x999u}) {
        EXPECT_EQ(call("sceKernelDeleteCallback", {uid}), 0x800201a1u) << uid;
    }
    EXPECT_NE(k::findObject(sema), nullptr);
    EXPECT_NE(k::findObject(thread), nullptr);
    EXPECT_EQ(call("sceKernelDeleteCallback", {callback}), 0u);
    EXPECT_EQ(k::findObject(callback), nullptr);
    // Notifying a uid that has been deleted is ignored and still returns 0.
    EXPECT_EQ(call("sceKernelNotifyCallback", {callback, 1}), 0u);
}

TEST_F(CallbackCalls, ADeletedCallbackLeavesItsOwnersList) {
    // A thread that makes and drops a callback for every job keeps no trace of the old ones.
    spawn("owner", 0x20, [&](PspContext* c) {
        // Created on a thread so that it has an owner whose list can be checked.
        u32 kept = call(c, "sceKernelCreateCallback", {guestText(kName, "kept"), 0x08A00000, 0});
        for (int i = 0; i < 3; ++i) {
            u32 cb = call(c, "sceKernelCreateCallback", {guestText(kName, "job"), 0x08A00000, 0});
            EXPECT_EQ(call(c, "sceKernelDeleteCallback", {cb}), 0u);
        }
        EXPECT_EQ(k::currentThread()->callbacks, std::vector<u32>{kept});
        k::requestExit(0);
    });
    run();
}

TEST_F(CallbackCalls, InterruptsSuspendResumeAndSubInterruptHandlers) {
    // Suspending returns the previous state, 1 and then 0. Resuming restores the state it is
    // given, so passing back the 0 of a nested suspend leaves interrupts off.
    EXPECT_EQ(call("sceKernelCpuSuspendIntr"), 1u);
    EXPECT_FALSE(k::interruptsEnabled());
    EXPECT_EQ(call("sceKernelCpuSuspendIntr"), 0u);
    EXPECT_EQ(call("sceKernelCpuResumeIntr", {1}), 0u);
    EXPECT_TRUE(k::interruptsEnabled());
    EXPECT_EQ(call("sceKernelCpuResumeIntrWithSync", {0}), 0u);
    EXPECT_FALSE(k::interruptsEnabled());
    // Any bit will do: 0x80 switches interrupts on just as 1 does.
    EXPECT_EQ(call("sceKernelCpuResumeIntr", {0x80}), 0u);
    EXPECT_TRUE(k::interruptsEnabled());

    // The handler gets its sub-interrupt number, the argument from registration and the value
    // passed to the dispatch.
    u32 handler = guestFunction([&](PspContext* c) {
        events.push_back("sub " + std::to_string(c->r[4]) + " arg " + hex(c->r[5]) + " " +
                         std::to_string(c->r[6]));
    });
    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 2, handler, 0xAB}), 0u);
    // Registered second but with the lower number. Dispatch goes by number, so this one runs
    // first.
    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 1, handler, 0xCD}), 0u);
    k::dispatchSubInterrupts(30, 7); // registered handlers start disabled
    EXPECT_EQ(call("sceKernelEnableSubIntr", {30, 2}), 0u);
    EXPECT_EQ(call("sceKernelEnableSubIntr", {30, 1}), 0u);
    EXPECT_EQ(call("sceKernelEnableSubIntr", {31, 9}), 0u); // unknown: nothing happens
    k::dispatchSubInterrupts(30, 8);
    EXPECT_EQ(call("sceKernelDisableSubIntr", {30, 1}), 0u);
    k::dispatchSubInterrupts(30, 9);
    EXPECT_EQ(call("sceKernelReleaseSubIntrHandler", {30, 2}), 0u);
    k::dispatchSubInterrupts(30, 10);
    // Dispatches 7 and 10 leave no event: at 7 neither handler was enabled, and by 10 one was
    // disabled and the other released.
    EXPECT_EQ(events,
              (std::vector<std::string>{"sub 1 arg cd 8", "sub 2 arg ab 8", "sub 2 arg ab 9"}));
}

} // namespace

// Guest callbacks run inside waits that allow them, on the waiting thread's fiber.

#include "runtime/kernel/callback.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kSleep = static_cast<u32>(k::WaitType::Sleep);
constexpr u32 kSema = static_cast<u32>(k::WaitType::Sema);

class Callbacks : public kt2test::KernelTest {};

// Each yield by the notifier hands control to the waiter, which has the better priority. It runs
// its pending callbacks, goes back to waiting and lets the notifier look at the result.
TEST_F(Callbacks, NotifiedCallbacksRunInsideTheWaitUntilOneAsksToGo) {
    u32 keep = 0;
    u32 once = 0;
    u32 waiterUid = 0;
    u32 waiterSp = 0;
    u32 keepFn = guestFunction([&](PspContext* c) {
        events.push_back("keep count=" + std::to_string(c->r[4]) +
                         " arg=" + std::to_string(c->r[5]) + " common=" + std::to_string(c->r[6]));
        // The callback runs under the waiter's own thread id, not that of the notifier or a thread
        // of its own.
        EXPECT_EQ(c->threadId, waiterUid);
        // 512 bytes below the interrupted stack pointer, rounded down to 16.
        EXPECT_EQ(c->r[29], (waiterSp - 512) & ~15u);
        c->r[2] = 0;
    });
    u32 onceFn = guestFunction([&](PspContext* c) {
        events.push_back("once");
        // A non-zero result asks for deletion, so this callback is gone when the notifier looks
        // for it.
        c->r[2] = 1;
    });
    waiterUid = spawn("waiter", 0x20, [&](PspContext* c) {
        keep = k::createCallback("keep", keepFn, 11);
        once = k::createCallback("once", onceFn, 0);
        // Makes the rounding visible: a pointer of 0x1000 becomes 0xFDC, 512 below that is 0xDDC,
        // and the callback gets 0xDD0.
        c->r[29] -= 0x24; // off the 16-byte grid, as a caller's frame may leave it
        waiterSp = c->r[29];
        u32 sp = c->r[29];
        s32 r = k::waitWithTimeout(kSleep, 0, 0, true);
        events.push_back("woke " + std::to_string(r));
        EXPECT_EQ(c->r[29], sp) << "the thread's context is restored";
    });
    spawn("notifier", 0x30, [&](PspContext*) {
        k::notifyCallback(keep, 5);
        k::notifyCallback(keep, 6); // counted twice, last argument kept
        k::notifyCallback(once, 0);
        k::notifyCallback(0x9999, 0); // not a callback: ignored
        k::yieldCurrentThread();
        EXPECT_EQ(k::findObject(once), nullptr);
        EXPECT_EQ(k::findThread(waiterUid)->callbacks, std::vector<u32>{keep});
        // The callbacks have run, but the thread is waiting again; running them did not complete
        // the wait.
        EXPECT_EQ(k::findThread(waiterUid)->state, static_cast<u32>(k::ThreadState::Waiting));
        k::notifyCallback(keep, 8);
        k::yieldCurrentThread();
        // The value given to the wake is what the interrupted wait returns, hence "woke 4".
        k::findThread(waiterUid)->wake(4);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"keep count=2 arg=6 common=11", "once",
                                                "keep count=1 arg=8 common=11", "woke 4"}));
}

TEST_F(Callbacks, AWaitWhosePredicateHoldsAfterTheCallbacksEnds) {
    bool available = false;
    u32 cb = 0;
    u32 cbFn = guestFunction([&](PspContext* c) {
        events.push_back("callback");
        available = true; // what the callback did satisfies the wait
        c->r[2] = 0;
    });
    spawn("waiter", 0x20, [&](PspContext*) {
        cb = k::createCallback("cb", cbFn, 0);
        // The predicate is stored on the thread before the wait begins, and is tested again once
        // the callbacks have run.
        k::currentThread()->waitPredicate = [&] { return available; };
        s32 r = k::waitWithGuestTimeout(kSema, 1, 0, true);
        events.push_back("waiter " + std::to_string(r));
    });
    spawn("notifier", 0x30, [&](PspContext*) {
        k::notifyCallback(cb, 0);
        k::yieldCurrentThread();
        // Nobody woke the waiter. The wait ended by itself with result 0, and it must also have
        // left the waiter list.
        EXPECT_TRUE(k::listWaiters(kSema, 1).empty());
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"callback", "waiter 0"}));
}

TEST_F(Callbacks, AWaitStillStandingGoesBehindTheOtherWaiters) {
    u32 cb = 0;
    u32 firstUid = 0;
    u32 cbFn = guestFunction([](PspContext* c) { c->r[2] = 0; });
    firstUid = spawn("first", 0x20, [&](PspContext*) {
        cb = k::createCallback("cb", cbFn, 0);
        // Never true, so the callback cannot end this wait and the thread has to queue again.
        k::currentThread()->waitPredicate = [] { return false; };
        k::waitWithGuestTimeout(kSema, 1, 0, true);
        events.push_back("first");
    });
    spawn("second", 0x20, [&](PspContext*) {
        // Has no callback, so the notification leaves it in place and it moves up to the front.
        k::waitWithGuestTimeout(kSema, 1, 0, true);
        events.push_back("second");
    });
    spawn("notifier", 0x30, [&](PspContext*) {
        std::vector<k::Thread*> before = k::listWaiters(kSema, 1);
        ASSERT_EQ(before.size(), 2u);
        EXPECT_EQ(before[0]->uid, firstUid);
        k::notifyCallback(cb, 0);
        k::yieldCurrentThread();
        std::vector<k::Thread*> after = k::listWaiters(kSema, 1);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1]->uid, firstUid);
        EXPECT_TRUE(static_cast<bool>(after[1]->waitPredicate)) << "the predicate is put back";
        // With false as the last argument both waits end, even the one whose predicate does not
        // hold. They finish in the new queue order.
        k::wakeWaiters(kSema, 1, 0, false);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"second", "first"}));
}

TEST_F(Callbacks, AThreadWokenForCallbacksStillReceivesWakes) {
    // From another thread while it is ready, and from its own callback while it runs it.
    struct Case {
        const char* name;
        bool wakeFromNotifier;
        s32 result;
    };
    const Case cases[] = {{"notifier", true, 5}, {"own callback", false, 6}};
    // The loop variable hides the namespace alias of the same name, so kernel calls inside the
    // loop are written out in full.
    for (const Case& k : cases) {
        // Both cases use the same wait type and id, so threads, objects and events of the first
        // must not reach the second.
        kt2rt::kernel::resetKernelForTesting();
        events.clear();
        bool available = false;
        u32 cb = 0;
        s32 result = -1;
        u32 cbFn = guestFunction([&](PspContext* c) {
            events.push_back("callback");
            if (!k.wakeFromNotifier) {
                // The predicate now holds as well, which alone would end the wait with 0. The
                // result must still be the 6 given by the wake.
                available = true;
                EXPECT_EQ(kt2rt::kernel::wakeWaiters(kSema, 1, 6, true), 1u);
            }
            c->r[2] = 0;
        });
        spawn("waiter", 0x20, [&](PspContext*) {
            cb = kt2rt::kernel::createCallback("cb", cbFn, 0);
            kt2rt::kernel::currentThread()->waitPredicate = [&] { return available; };
            result = kt2rt::kernel::waitWithGuestTimeout(kSema, 1, 0, true);
            events.push_back("woke");
        });
        spawn("notifier", 0x30, [&](PspContext*) {
            kt2rt::kernel::notifyCallback(cb, 0);
            // The notification has made the thread ready to run its callbacks, but it must still
            // count as a waiter or a wake sent now would be lost.
            EXPECT_EQ(kt2rt::kernel::listWaiters(kSema, 1).size(), 1u) << k.name;
            if (k.wakeFromNotifier) {
                // This wake arrives before the callback has run. The callback still runs, and the
                // wait then returns 5.
                EXPECT_EQ(kt2rt::kernel::wakeWaiters(kSema, 1, 5, false), 1u);
            }
            kt2rt::kernel::yieldCurrentThread();
            EXPECT_TRUE(kt2rt::kernel::listWaiters(kSema, 1).empty()) << k.name;
            kt2rt::kernel::requestExit(0);
        });
        run();
        EXPECT_EQ(result, k.result) << k.name;
        EXPECT_EQ(events, (std::vector<std::string>{"callback", "woke"})) << k.name;
    }
}

TEST_F(Callbacks, AWaitEndedByItsPredicateLeavesTheTimeRemaining) {
    kt2test::fakeNow() = 1000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    constexpr u32 kTimeoutWord = 0x08A90000;
    // The wait takes the address of this word, reads the timeout from it and stores the time left
    // there when it ends.
    writeWord(kTimeoutWord, 5000);
    bool available = false;
    u32 cb = 0;
    s32 result = -1;
    u32 cbFn = guestFunction([&](PspContext* c) {
        available = true;
        c->r[2] = 0;
    });
    spawn("waiter", 0x20, [&](PspContext*) {
        cb = k::createCallback("cb", cbFn, 0);
        k::currentThread()->waitPredicate = [&] { return available; };
        result = k::waitWithGuestTimeout(kSema, 1, kTimeoutWord, true);
        k::requestExit(0);
    });
    // Runs the waiter by hand until it blocks, so its wait begins at exactly 1000 on the fake
    // clock.
    k::runThreadFiber(*k::pickNextThread());
    // 1500 microseconds have passed since the wait began, which leaves 3500 of the 5000.
    kt2test::fakeNow() = 2500;
    k::notifyCallback(cb, 0);
    run();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readWord(kTimeoutWord), 3500u);
}

TEST_F(Callbacks, ATimedOutWaitKeepsItsResultThroughTheFinalCallbacks) {
    kt2test::fakeNow() = 1000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    u32 cb = 0;
    s32 result = -1;
    u32 cbFn = guestFunction([&](PspContext* c) {
        // A callback that waits itself: its wait's result is not the interrupted wait's.
        s32 inner = k::waitWithTimeout(kSleep, 7, 0, false);
        events.push_back("callback waited " + std::to_string(inner));
        c->r[2] = 0;
    });
    spawn("waiter", 0x20, [&](PspContext*) {
        cb = k::createCallback("cb", cbFn, 0);
        // Here the timeout is passed as a number, not an address: begun at 1000, the wait runs out
        // at 1100.
        result = k::waitWithTimeout(kSema, 1, 100, true);
        k::requestExit(0);
    });
    k::runThreadFiber(*k::pickNextThread());
    kt2test::fakeNow() = 1100;
    // The timeout gives the wait its result and makes the thread ready, but its fiber has not run
    // again yet.
    k::runTimers(1100);
    // The owner no longer waits: the notification is only counted, for the final pass.
    k::notifyCallback(cb, 0);
    // Its lower priority lets the callback reach its inner wait first; this thread then ends that
    // wait with 0.
    spawn("waker", 0x30, [](PspContext*) { k::wakeWaiters(kSleep, 7, 0, false); });
    run();
    // The inner wait's 0 must not replace the timeout error already given to the outer one.
    EXPECT_EQ(result, static_cast<s32>(k::kErrorWaitTimeout));
    EXPECT_EQ(events, (std::vector<std::string>{"callback waited 0"}));
}

TEST_F(Callbacks, AWaitWithoutCallbacksIsNotDisturbedByANotification) {
    u32 cb = 0;
    u32 waiterUid = 0;
    u32 cbFn = guestFunction([this](PspContext* c) {
        events.push_back("callback");
        c->r[2] = 0;
    });
    waiterUid = spawn("waiter", 0x20, [&](PspContext*) {
        cb = k::createCallback("cb", cbFn, 0);
        // The last argument forbids callbacks, so only the notifier's wake can end this wait.
        events.push_back("woke " + std::to_string(k::waitWithTimeout(kSema, 1, 0, false)));
    });
    spawn("notifier", 0x30, [&](PspContext*) {
        k::notifyCallback(cb, 0);
        k::Thread* waiter = k::findThread(waiterUid);
        EXPECT_EQ(waiter->state, static_cast<u32>(k::ThreadState::Waiting));
        // The thread must not even be marked for a callback run; "callback" is missing from the
        // events below for the same reason.
        EXPECT_FALSE(waiter->wokenForCallbacks);
        waiter->wake(2);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"woke 2"}));
}

TEST_F(Callbacks, WithoutACurrentThreadNothingRuns) {
    // Created outside any thread, so the callback has no owner, which is stored as uid 0.
    u32 uid = k::createCallback("orphan", kt2test::kBodyBase, 0);
    auto* cb = k::findObjectOfType<k::Callback>(uid, k::ObjectType::Callback);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->owner, 0u);
    k::notifyCallback(uid, 3);
    // The notification is counted even without an owner to run it, but with no current thread the
    // run below does nothing and returns 0.
    EXPECT_EQ(cb->notifyCount, 1u);
    EXPECT_EQ(k::runCallbacks(), 0);
}

} // namespace

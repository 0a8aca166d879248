// Waits and wakes: deadlines, guest timeout words, FIFO service and predicates.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel_fixture.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/scheduler.h"
#include "runtime/kernel/thread.h"

namespace {

namespace k = kt2rt::kernel;

// Ids such as 0x500 below belong to no registered object: waits and wakes are paired by wait type
// and id alone.
constexpr u32 kSema = static_cast<u32>(k::WaitType::Sema);
// Guest address of the word from which waitWithGuestTimeout reads its limit and to which it writes
// the time left. Passing address 0 means no limit, unlike a word that holds 0.
constexpr u32 kTimeoutWord = 0x08A90000;

class Waits : public kt2test::KernelTest {};

TEST_F(Waits, DeadlinesEndWaitsWithTheirResult) {
    // Neither wait is expected to give -1, so that value would reveal a wait that never returned.
    s32 delay = -1;
    s32 sema = -1;
    spawn("delay", 0x20, [&](PspContext*) {
        // A delay that runs out has completed and gives 0, while a semaphore wait that runs out
        // gives the timeout error.
        delay = k::waitWithTimeout(static_cast<u32>(k::WaitType::Delay), 0, 200, false);
    });
    spawn("sema", 0x20, [&](PspContext*) { sema = k::waitWithTimeout(kSema, 0x500, 300, false); });
    spawn("end", 0x30, [&](PspContext*) {
        // 2000 outlasts the 200 and 300 above, so both waits end before the exit is requested.
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Delay), 0, 2000, false);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(delay, 0);
    EXPECT_EQ(sema, static_cast<s32>(k::kErrorWaitTimeout));
}

TEST_F(Waits, AGuestTimeoutOfZeroExpiresAtOnceAndLeavesZero) {
    kt2test::fakeNow() = 1000;
    // The clock must be replaced before the wait begins, because the deadline is worked out from
    // it at that moment.
    k::setKernelClockForTesting(kt2test::readFakeNow);
    writeWord(kTimeoutWord, 0);
    s32 result = -1;
    u32 uid = spawn("w", 0x20, [&](PspContext*) {
        result = k::waitWithGuestTimeout(kSema, 0x500, kTimeoutWord, false);
        k::requestExit(0);
    });
    // Step the scheduler by hand: the thread waits, then the clock passes its deadline.
    k::runThreadFiber(*k::pickNextThread());
    // A limit of 0 at time 1000 gives the deadline 1001, so the thread really blocks and the timer
    // run at 1000 leaves it waiting.
    EXPECT_EQ(k::findThread(uid)->waitDeadline, 1001u);
    k::runTimers(1000);
    EXPECT_EQ(k::findThread(uid)->state, static_cast<u32>(k::ThreadState::Waiting));
    kt2test::fakeNow() = 1001;
    k::runTimers(1001);
    run();
    EXPECT_EQ(result, static_cast<s32>(k::kErrorWaitTimeout));
    EXPECT_EQ(readWord(kTimeoutWord), 0u);
}

TEST_F(Waits, AnEarlyWakeLeavesTheTimeRemaining) {
    kt2test::fakeNow() = 5000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    writeWord(kTimeoutWord, 10000);
    s32 result = -1;
    u32 uid = spawn("w", 0x20, [&](PspContext*) {
        result = k::waitWithGuestTimeout(kSema, 0x500, kTimeoutWord, false);
        k::requestExit(0);
    });
    k::runThreadFiber(*k::pickNextThread());
    kt2test::fakeNow() = 8000;
    // The wake comes at 8000, 3000 after the wait began, so 7000 of the 10000 remain. The value
    // passed to wake becomes the wait's result.
    k::findThread(uid)->wake(0x1234);
    run();
    EXPECT_EQ(result, 0x1234);
    EXPECT_EQ(readWord(kTimeoutWord), 7000u);
}

TEST_F(Waits, WaitersAreServedInTheOrderTheirWaitsBegan) {
    // Predicates take from a count, as a semaphore's would.
    int count = 0;
    for (const char* name : {"p1", "p2", "p3", "p4"}) {
        std::string n = name;
        spawn(n, n == "p3" ? 0x10 : 0x20, [&, n](PspContext*) {
            // The first comparison keeps count from dropping below 0 when nothing is left; each
            // success takes one.
            k::currentThread()->waitPredicate = [&count] { return count > 0 && count-- > 0; };
            s32 r = k::waitWithGuestTimeout(kSema, 0x500, 0, false);
            events.push_back(n + "=" + std::to_string(r));
        });
    }
    spawn("give", 0x30, [&](PspContext*) {
        EXPECT_EQ(k::listWaiters(kSema, 0x500).size(), 4u);
        count = 2;
        // With count at 2, p3 and p1 take one each and are woken, which leaves nothing for p2 and
        // p4.
        EXPECT_EQ(k::wakeWaiters(kSema, 0x500, 7, true), 2u);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(k::rescheduleRequested()) << "more urgent threads were woken";
        k::yieldCurrentThread();
        EXPECT_EQ(k::wakeWaiters(kSema, 0x500, 9, false), 2u); // predicates not asked
        // The two threads just woken have not run yet but no longer count as waiters, so a second
        // wake finds nobody.
        EXPECT_EQ(k::wakeWaiters(kSema, 0x500, 9, false), 0u);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    // p3 ran first (most urgent) and so began its wait first.
    EXPECT_EQ(events, (std::vector<std::string>{"p3=7", "p1=7", "p2=9", "p4=9"}));
}

TEST_F(Waits, AWakeOfAWaitSuspendedThreadLeavesItSuspended) {
    u32 uid = spawn("w", 0x20, [](PspContext*) { k::waitWithTimeout(kSema, 1, 0, false); });
    k::runThreadFiber(*k::pickNextThread());
    k::Thread* t = k::findThread(uid);
    t->state = static_cast<u32>(k::ThreadState::WaitSuspended);
    EXPECT_EQ(k::listWaiters(kSema, 1).size(), 1u);
    // The wake ends only the waiting half of WaitSuspended: the thread becomes Suspended and not
    // Ready, with its result stored.
    t->wake(5);
    EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::Suspended));
    EXPECT_EQ(t->waitResult, 5);
    EXPECT_EQ(t->waitType, 0u);
    t->wake(6); // no longer waiting: nothing happens
    EXPECT_EQ(t->waitResult, 5);
}

TEST_F(Waits, ATimeoutWordOutsideTheMemoryRegionsIsStillRead) {
    // A bad pointer reads and writes what lies there in the guest block, as the game's own load
    // would: the wait times out instead of hanging.
    kt2test::fakeNow() = 1000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    const u32 badWord = 0x00000010;
    writeWord(badWord, 0);
    s32 result = -1;
    u32 uid = spawn("w", 0x20, [&](PspContext*) {
        result = k::waitWithGuestTimeout(kSema, 1, badWord, false);
        k::requestExit(0);
    });
    k::runThreadFiber(*k::pickNextThread());
    EXPECT_EQ(k::findThread(uid)->waitDeadline, 1001u);
    kt2test::fakeNow() = 1001;
    // No runTimers call is made here: run() itself has to notice that the fake clock has reached
    // the deadline.
    run();
    EXPECT_EQ(result, static_cast<s32>(k::kErrorWaitTimeout));
}

TEST_F(Waits, DeadlinesDoNotPassWhileTheThreadIsSuspended) {
    kt2test::fakeNow() = 1000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    u32 uid = spawn("w", 0x20, [](PspContext*) { k::waitWithTimeout(kSema, 1, 100, false); });
    k::runThreadFiber(*k::pickNextThread());
    k::Thread* t = k::findThread(uid);
    t->state = static_cast<u32>(k::ThreadState::WaitSuspended);
    // The deadline, about 1100, is long past at 5000, yet a WaitSuspended thread is passed over.
    k::runTimers(5000);
    EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::WaitSuspended));
    EXPECT_EQ(t->waitType, kSema);
    t->state = static_cast<u32>(k::ThreadState::Waiting); // resumed
    // The same time now ends the wait, because the overdue deadline was kept through the
    // suspension.
    k::runTimers(5000);
    EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::Ready));
    EXPECT_EQ(t->waitResult, static_cast<s32>(k::kErrorWaitTimeout));
}

TEST_F(Waits, AWakeAsksForARescheduleOnlyForAMoreUrgentThread) {
    spawn("urgent", 0x20, [](PspContext*) { k::waitWithTimeout(kSema, 1, 0, false); });
    spawn("lax", 0x40, [](PspContext*) { k::waitWithTimeout(kSema, 2, 0, false); });
    spawn("waker", 0x30, [](PspContext*) {
        k::preemptionPoint(); // answers the starts' requests: nothing more urgent is ready
        ASSERT_FALSE(k::rescheduleRequested());
        k::wakeWaiters(kSema, 2, 0, false);
        EXPECT_FALSE(k::rescheduleRequested()) << "a less urgent thread was woken";
        // The urgent thread, at 0x20, outranks this one at 0x30. The wake only records the
        // request, so this body runs on to the check and the exit.
        k::wakeWaiters(kSema, 1, 0, false);
        EXPECT_TRUE(k::rescheduleRequested()) << "a more urgent thread was woken";
        k::requestExit(0);
    });
    run();
}

TEST_F(Waits, DeletingAnObjectWakesEveryThreadInItsWait) {
    auto object = std::make_unique<k::KObject>();
    object->type = static_cast<u32>(k::ObjectType::Sema);
    // The move hands ownership to the object table; from here on the test refers to the object by
    // its id.
    const u32 sema = k::registerObject(std::move(object));
    s32 plain = -1;
    s32 withCallbacks = -1;
    s32 other = -1;
    u32 cb = 0;
    u32 cbFn = guestFunction([](PspContext* c) { c->r[2] = 0; });
    spawn("plain", 0x20,
          [&](PspContext*) { plain = k::waitWithGuestTimeout(kSema, sema, 0, false); });
    spawn("callbacks", 0x20, [&](PspContext*) {
        cb = k::createCallback("cb", cbFn, 0);
        // The deletion has to end this wait even though its predicate always refuses.
        k::currentThread()->waitPredicate = [] { return false; };
        withCallbacks = k::waitWithGuestTimeout(kSema, sema, 0, true);
    });
    spawn("other", 0x20,
          [&](PspContext*) { other = k::waitWithGuestTimeout(kSema, 0x999, 0, false); });
    // At 0x30 the deleter gets its turn once the three threads at 0x20 are blocked.
    spawn("deleter", 0x30, [&](PspContext*) {
        // Ready to run its callback, with its wait still standing when the object goes.
        k::notifyCallback(cb, 0);
        k::eraseObject(sema);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(plain, static_cast<s32>(k::kErrorWaitDeleted));
    EXPECT_EQ(withCallbacks, static_cast<s32>(k::kErrorWaitDeleted));
    // The wait on 0x999 is untouched by the deletion and still stands at the exit, so other keeps
    // its -1.
    EXPECT_EQ(other, -1);
}

} // namespace

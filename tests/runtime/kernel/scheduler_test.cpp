// The scheduler loop: timers, idling, preemption after library calls, exit and the dump.

#include "runtime/kernel/scheduler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "runtime/core/clock.h"
#include "runtime/kernel/interrupts.h"
#include "runtime/kernel/thread.h"
#include "support/child_process.h"

namespace {

namespace k = kt2rt::kernel;

// Drives the scheduler loop through its own calls, partly on a fake clock the tests set by hand
// and partly on real time. The timer tests pass a chosen time straight to runTimers, so no thread
// takes part. The thread tests spawn bodies that log to a shared event list, let run() dispatch
// them until one calls requestExit, and compare the log. Tests of environment variables run in a
// child process and judge it by its exit code or its standard error.
class Scheduler : public kt2test::KernelTest {};

TEST_F(Scheduler, TimersCatchUpToFivePeriodsThenGiveUp) {
    kt2test::fakeNow() = 0;
    // The fake clock goes in before the timer is added, because the first deadline is counted from
    // the clock's reading at that moment: 0 + 100.
    k::setKernelClockForTesting(kt2test::readFakeNow);
    std::vector<u64> ticks;
    k::addPeriodicTimer(100, [&](u64 now) { ticks.push_back(now); }); // first due at 100
    k::runTimers(99);
    EXPECT_TRUE(ticks.empty());
    // A deadline is inclusive: the pass at 99 fired nothing, this one at exactly 100 does.
    k::runTimers(100);
    // Deadline 200 now; at 700 it is exactly five periods behind: fires, deadline 300, and keeps
    // firing once per pass.
    k::runTimers(700);
    // Deadline 300 is already past, so the timer fires again. The callback gets the time of the
    // pass and not its deadline, hence 700 twice.
    k::runTimers(700);
    EXPECT_EQ(ticks, (std::vector<u64>{100, 700, 700}));
    // Deadline 400: at 1000 it is six periods behind, fires once, next deadline 1100.
    ticks.clear();
    k::runTimers(1000);
    // The missed periods were dropped, so this pass and the one at 1099 find nothing due before
    // 1100.
    k::runTimers(1000);
    k::runTimers(1099);
    EXPECT_EQ(ticks, (std::vector<u64>{1000}));
    k::runTimers(1100);
    EXPECT_EQ(ticks, (std::vector<u64>{1000, 1100}));
}

TEST_F(Scheduler, ATickMayAddTimers) {
    kt2test::fakeNow() = 0;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    std::vector<std::string> fired;
    k::addPeriodicTimer(100, [&](u64 now) {
        fired.push_back("first " + std::to_string(now));
        // The condition holds for one firing, so the pass at 200 adds no further timers.
        if (now == 100) {
            // Enough of them to move the timer list in memory.
            for (int i = 0; i < 20; ++i)
                k::addPeriodicTimer(50, [&fired, i](u64 at) {
                    // One of the twenty logs, which keeps the expected list short.
                    if (i == 0) fired.push_back("added " + std::to_string(at));
                });
        }
    });
    // The clock must agree with the time given to runTimers: added timers count from the clock,
    // 100 + 50 = 150. Left at 0, they would be due at 50.
    kt2test::fakeNow() = 100;
    k::runTimers(100);
    EXPECT_EQ(fired, (std::vector<std::string>{"first 100"})) << "added timers are due at 150";
    // The first timer is due exactly now and the added ones are 50 late. They fire in the order in
    // which they were added.
    k::runTimers(200);
    EXPECT_EQ(fired, (std::vector<std::string>{"first 100", "first 200", "added 200"}));
}

TEST_F(Scheduler, IdlingSleepsUntilHalfAMillisecondBeforeTheDeadline) {
    struct Case {
        u64 distance; // 0: nothing pending
        u32 sleepMs;
        bool spin;
    };
    // Above 1500 us the sleep is the distance less 500 us, cut to whole milliseconds: 2499 gives
    // 1, 2500 gives 2, 10000 gives 9. From 1 to 1500 us the plan is to spin without sleeping.
    const Case cases[] = {
        {0, 1, false},    {1, 0, true},     {1500, 0, true},   {1501, 1, false},
        {2499, 1, false}, {2500, 2, false}, {10000, 9, false},
    };
    for (const Case& c : cases) {
        const u64 now = 50000;
        // The second argument is an absolute time, with 0 for no deadline. Passing now + 0 instead
        // would mean a deadline at this very moment.
        k::IdlePlan plan = k::planIdle(now, c.distance ? now + c.distance : 0);
        EXPECT_EQ(plan.sleepMs, c.sleepMs) << c.distance;
        EXPECT_EQ(plan.spin, c.spin) << c.distance;
        EXPECT_EQ(plan.idleUs, c.distance) << c.distance;
    }
    // A deadline 1000 us in the past asks for neither sleep nor spin, so the loop goes on without
    // delay.
    k::IdlePlan passed = k::planIdle(5000, 4000);
    EXPECT_EQ(passed.sleepMs, 0u);
    EXPECT_FALSE(passed.spin);
}

TEST_F(Scheduler, TimersRunOnTheSchedulerAndThreadsSleepBetween) {
    // Real time, a few milliseconds: a 1 ms timer ticks while a thread delays.
    int ticks = 0;
    k::addPeriodicTimer(1000, [&](u64) {
        ++ticks;
        // Timer callbacks run on the scheduler itself, outside the guest threads, so there is no
        // current thread here.
        EXPECT_EQ(k::currentThread(), nullptr);
    });
    spawn("sleeper", 0x20, [&](PspContext*) {
        u64 start = kt2rt::nowMicros();
        EXPECT_EQ(k::waitWithTimeout(static_cast<u32>(k::WaitType::Delay), 0, 5000, false), 0);
        EXPECT_GE(kt2rt::nowMicros() - start, 5000u);
        // How many ticks fit in the delay depends on the host's load; that they come does not.
        while (ticks < 3) k::waitWithTimeout(static_cast<u32>(k::WaitType::Delay), 0, 1000, false);
        // The code given here is what run() returns.
        k::requestExit(9);
    });
    EXPECT_EQ(run(), 9);
    EXPECT_GE(ticks, 3);
}

// A thread that calls the preemption point with the clock set relative to the timer deadline.
class TimerPreemption : public Scheduler {
protected:
    // The clock stands at 0 when the timer is added, which puts the first deadline at 10000. The
    // tests below set the clock relative to that figure. Ticks go to the same list as the threads'
    // events, so their order can be compared.
    void SetUp() override {
        Scheduler::SetUp();
        kt2test::fakeNow() = 0;
        k::setKernelClockForTesting(kt2test::readFakeNow);
        k::addPeriodicTimer(10000, [this](u64) { events.push_back("tick"); });
    }
};

TEST_F(TimerPreemption, AnOverdueTimerPreemptsAfterOneMillisecond) {
    spawn("busy", 0x20, [this](PspContext*) {
        // One microsecond short of the limit: the call returns with the timer still unfired.
        kt2test::fakeNow() = 10000 + 999;
        k::preemptionPoint();
        events.push_back("999 late");
        // At 1000 us late the thread gives way, the timer fires, and the thread goes on, so "tick"
        // lands before "1000 late".
        kt2test::fakeNow() = 10000 + 1000;
        k::preemptionPoint();
        events.push_back("1000 late");
    });
    spawn("other", 0x20, [this](PspContext*) {
        events.push_back("other");
        k::requestExit(0);
    });
    run();
    // The preempted thread ran again before the other thread of its level.
    EXPECT_EQ(events, (std::vector<std::string>{"999 late", "tick", "1000 late", "other"}));
}

TEST_F(TimerPreemption, NoTimerPreemptionWhileInterruptsAreDisabled) {
    spawn("busy", 0x20, [this](PspContext*) {
        k::setInterruptsEnabled(false);
        // This is 10000 us past the deadline, far over the limit of 1000, so the disabled
        // interrupts alone hold the tick back.
        kt2test::fakeNow() = 20000;
        k::preemptionPoint();
        events.push_back("masked");
        k::setInterruptsEnabled(true);
        k::preemptionPoint();
        events.push_back("unmasked");
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"masked", "tick", "unmasked"}));
}

TEST_F(TimerPreemption, KT2_NO_PREEMPTTurnsItOff) {
    kt3test::ChildResult child = kt3test::runInChild([this] {
        kt3test::setEnvironment("KT2_NO_PREEMPT", "1");
        spawn("busy", 0x20, [this](PspContext*) {
            // Without the variable this lateness would bring a tick before "kept".
            kt2test::fakeNow() = 20000;
            k::preemptionPoint();
            events.push_back("kept");
            k::requestExit(0);
        });
        run();
        // The child reports by exit code, because its event list is not visible to the parent: 0
        // for the expected list, 2 for a different one.
        std::exit(events == std::vector<std::string>{"kept"} ? 0 : 2);
    });
    EXPECT_TRUE(child.exited) << child.standardError;
    EXPECT_EQ(child.exitCode, 0) << child.standardError;
}

TEST_F(Scheduler, AMoreUrgentThreadTakesOverAtTheNextLibraryCall) {
    spawn("low", 0x30, [this](PspContext*) {
        events.push_back("low starts high");
        // A smaller number is more urgent, so 0x10 goes ahead of the running 0x30.
        spawn("high", 0x10, [this](PspContext*) { events.push_back("high"); });
        // Equal priority does not preempt: "peer" gets its turn after "low" has ended.
        spawn("peer", 0x30, [this](PspContext*) { events.push_back("peer"); });
        k::preemptionPoint();
        events.push_back("low again");
        k::preemptionPoint(); // request answered: nothing more urgent is ready
        events.push_back("low done");
    });
    // The least urgent thread runs last, so the loop ends after the others have logged everything.
    spawn("end", 0x40, [](PspContext*) { k::requestExit(0); });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"low starts high", "high", "low again", "low done",
                                                "peer"}));
}

TEST_F(Scheduler, ExitEndsTheLoopAfterThePassInProgress) {
    int ticks = 0;
    k::addPeriodicTimer(1, [&](u64) {
        if (++ticks == 3) k::requestExit(42);
    });
    EXPECT_EQ(run(), 42);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(k::exitRequested());
}

TEST_F(Scheduler, TheDumpListsEveryThread) {
    kt2test::fakeNow() = 1000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    u32 uid = spawn("waiter", 0x20, [](PspContext*) {
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Sema), 0x123, 2500, true);
    });
    // Dispatching the thread by hand brings control back here once it blocks, with no loop
    // running.
    k::runThreadFiber(*k::pickNextThread());
    k::Thread* t = k::findThread(uid);
    // These fields are set by hand to give the dump known figures; 4200 us is printed as 4ms.
    t->lastHleName = "sceKernelWaitSemaCB";
    t->lastHleRa = 0x08804444;
    t->hleCalls = 17;
    t->runTimeUs = 4200;
    // Created but not started, so it shows as dormant, with -1us for no timeout and a dash for no
    // last call.
    k::createThread("idle", 0x08A00000, 0x7F, 0x1000, 0, 0);
    testing::internal::CaptureStderr();
    k::dumpThreads("test");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find(" I THREAD   ---- thread dump (test): scheduler timers 0ms, idle 0ms ----\n"),
        std::string::npos)
        << log;
    char uidText[8];
    std::snprintf(uidText, sizeof uidText, "%3x", uid);
    EXPECT_NE(log.find(" I THREAD   " + std::string(uidText) +
                       " waiter                   prio=20 waiting   wait=3 "
                       "id=123 cb=1 timeout=2500us entry=08a00000 | ran 4ms, 17 calls, last "
                       "sceKernelWaitSemaCB ra=08804444\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("idle                     prio=7f dormant   wait=0 id=0 cb=0 timeout=-1us "
                       "entry=08a00000 | ran 0ms, 0 calls, last - ra=00000000\n"),
              std::string::npos)
        << log;
    // The dump resets the counters, so the next one covers the time since this one.
    EXPECT_EQ(t->hleCalls, 0u);
    EXPECT_EQ(t->runTimeUs, 0u);
}

TEST_F(Scheduler, KT2_THREAD_DUMPDumpsEveryFiveSeconds) {
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt3test::setEnvironment("KT2_THREAD_DUMP", "1");
        kt2test::fakeNow() = 0;
        k::setKernelClockForTesting(kt2test::readFakeNow);
        // Each tick moves the clock on by one second.
        k::addPeriodicTimer(1000000, [](u64 now) {
            // Nothing else moves the fake clock. Setting it to the next deadline makes the
            // following pass fire at once, so eleven seconds go by without waiting.
            kt2test::fakeNow() = now + 1000000;
            if (now >= 11000000) k::requestExit(0);
        });
        kt2test::fakeNow() = 1000000;
        k::runScheduler();
    });
    EXPECT_TRUE(child.exited);
    // The ticks run from second 1 to second 11, which has room for two intervals of five seconds.
    EXPECT_EQ(kt2test::countOf(child.standardError, "---- thread dump (periodic)"), 2)
        << child.standardError;
}

} // namespace

// The thread rows: creation checks, the life of a thread from create to delete, wake-up
// counting, suspension, the status record and delays on a clock the test steps.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "runtime/kernel/kernel_object.h"

namespace {

namespace k = kt2rt::kernel;

// Exercises the thread rows as guest code would: a controlling thread creates, starts, suspends,
// terminates or deletes another, and compares v0 and the status record with what is expected. The
// status helpers fill one shared record, so a test can read further fields from it until the next
// status call. Priorities decide the order of the logged events, since a call that makes a more
// urgent thread ready can switch to it before returning. One test steps the clock and the dispatch
// by hand instead of using run().
constexpr u32 kName = 0x08B00000;
constexpr u32 kRecord = 0x08B00100;
constexpr u32 kTimeout = 0x08B00200;
constexpr u32 kArgs = 0x08B00300;
constexpr u32 kTime = 0x08B00400;

// The state values as the status record gives them to the guest. They are bits: a thread suspended
// during a wait has both set, 0x04 + 0x08 = 0x0C.
constexpr u32 kDormant = 0x10, kReady = 0x02, kRunning = 0x01, kWaiting = 0x04, kSuspended = 0x08,
              kWaitSuspended = 0x0C;

class ThreadCalls : public kt2test::LibraryTest {
protected:
    // Creates the thread without starting it, so it stays dormant until the start row is called.
    // The body becomes a guest function whose address is the entry; the stack size is 0x1000.
    u32 create(PspContext* c, s32 priority, kt2test::GuestBody body, u32 attr = 0) {
        return call(c, "sceKernelCreateThread",
                    {guestText(kName, "worker"), guestFunction(std::move(body)),
                     static_cast<u32>(priority), 0x1000, attr, 0});
    }
    // The status record of uid, read through the row.
    u32 status(PspContext* c, u32 uid, u32 offset) {
        // The row reads the wanted size from the first word, so it is set before each call; 104
        // asks for the whole record.
        writeWord(kRecord, 104);
        // A uid of 0 stands for the calling thread.
        EXPECT_EQ(call(c, "sceKernelReferThreadStatus", {uid, kRecord}), 0u);
        return readWord(kRecord + offset);
    }
    // Besides returning the state, this leaves the full record behind, and callers read other
    // offsets of the same thread from it.
    u32 state(PspContext* c, u32 uid) { return status(c, uid, 40); }
};

TEST_F(ThreadCalls, CreationChecksThePriorityBeforeTheEntry) {
    u32 entry = guestFunction([](PspContext*) {});
    // The cases pin the order of the checks. Entry 0 with priority 7 gives the priority error
    // 0x80020193; entry 0 with the valid priority 8 gives the entry error 0x80020192. Valid
    // priorities run from 8 to 119.
    struct Case {
        u32 entry;
        s32 priority;
        bool created;
        u32 v0;
    };
    // clang-format off
    const Case cases[] = {
        {0, 7, false, 0x80020193},     {entry, 7, false, 0x80020193},
        {0, 120, false, 0x80020193},   {0, 8, false, 0x80020192},
        {entry, 8, true, 0},           {entry, 119, true, 0},
    };
    // clang-format on
    hostContext_.r[28] = 0x08812340; // the caller's gp becomes the thread's
    for (const Case& t : cases) {
        u32 v0 = call("sceKernelCreateThread",
                      {guestText(kName, "t"), t.entry, static_cast<u32>(t.priority), 0x800, 0, 0});
        // On success v0 is a new uid that cannot be known beforehand, so it is used for the status
        // checks instead of being compared.
        if (!t.created) {
            EXPECT_EQ(v0, t.v0) << t.priority;
            continue;
        }
        EXPECT_EQ(state(&hostContext_, v0), kDormant);
        EXPECT_EQ(readWord(kRecord + 56), 0x08812340u);
        EXPECT_EQ(readWord(kRecord + 60), static_cast<u32>(t.priority));
        EXPECT_EQ(readWord(kRecord + 52), 0x800u);
        // Offset 48 holds the stack's address, so this reads the first word of the stack itself.
        EXPECT_EQ(readWord(readWord(kRecord + 48)), 0xFFFFFFFFu); // the stack is filled
    }
    // Entry and priority are valid here, but a stack of nearly 2 GiB cannot be had from guest
    // memory.
    EXPECT_EQ(call("sceKernelCreateThread", {0, entry, 0x20, 0x7FFFFF00, 0, 0}), 0x80020190u);
}

TEST_F(ThreadCalls, CreateStartExitWaitAndDelete) {
    std::memcpy(kt2rt::guestPointer(kArgs), "argv", 4);
    spawn("main", 0x20, [&](PspContext* c) {
        u32 self = call(c, "sceKernelGetThreadId");
        // Less urgent than "main", so starting it does not switch; it runs when "main" blocks.
        u32 worker = create(c, 0x30, [&](PspContext* w) {
            // The argument size arrives in register 4 and the address of the arguments in register
            // 5.
            events.push_back(
                "worker " +
                std::string(reinterpret_cast<char*>(kt2rt::guestPointer(w->r[5])), w->r[4]));
            call(w, "sceKernelExitThread", {5});
        });
        EXPECT_EQ(state(c, worker), kDormant);
        // There is nothing to terminate in a thread that has not been started.
        EXPECT_EQ(call(c, "sceKernelTerminateThread", {worker}), 0x800201a2u);
        EXPECT_EQ(call(c, "sceKernelStartThread", {worker, 4, kArgs}), 0u);
        EXPECT_EQ(state(c, worker), kReady);
        // Starting and deleting both need a dormant thread; the worker is ready by now, so each is
        // refused with 0x800201a4.
        EXPECT_EQ(call(c, "sceKernelStartThread", {worker, 0, 0}), 0x800201a4u);
        EXPECT_EQ(call(c, "sceKernelDeleteThread", {worker}), 0x800201a4u);
        // Waiting for one's own end could not finish, and terminating oneself is refused with the
        // same code.
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {self, 0}), 0x80020197u);
        EXPECT_EQ(call(c, "sceKernelTerminateThread", {self}), 0x80020197u);
        events.push_back("wait");
        // "main" blocks here, the worker runs and exits with 5, and that status becomes the result
        // of the wait.
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {worker, 0}), 5u);
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {worker, 0}), 5u); // at once, once it ended
        EXPECT_EQ(state(c, worker), kDormant);
        EXPECT_EQ(readWord(kRecord + 80), 5u);
        // Read before the deletion, because the thread object is gone after it.
        u32 stackBlock = k::findThread(worker)->stackBlock;
        EXPECT_EQ(call(c, "sceKernelDeleteThread", {worker}), 0u);
        EXPECT_EQ(k::findObject(stackBlock), nullptr); // the stack went back to the pool
        // A deleted thread is gone from the table: every row answers as for an unknown uid.
        EXPECT_EQ(k::findObject(worker), nullptr);
        for (const char* row :
             {"sceKernelStartThread", "sceKernelDeleteThread", "sceKernelTerminateThread",
              "sceKernelWaitThreadEnd", "sceKernelReferThreadStatus", "sceKernelWakeupThread"}) {
            // One argument list serves all six rows. The uid comes first, and kRecord is a valid
            // address for the row that takes a record, so the deleted uid is what each row objects
            // to.
            EXPECT_EQ(call(c, row, {worker, kRecord, 0}), 0x80020198u) << row;
        }
        EXPECT_EQ(call(c, "sceKernelDeleteThread", {0x999}), 0x80020198u);
        EXPECT_EQ(call(c, "sceKernelStartThread", {0x999, 0, 0}), 0x80020198u);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"wait", "worker argv"}));
}

TEST_F(ThreadCalls, ExitDeleteFreesTheThreadOnceItHasLeftItsFiber) {
    u32 stackBlock = 0;
    u32 stackAddress = 0;
    u32 callback = 0;
    spawn("main", 0x30, [&](PspContext* c) {
        // More urgent than "main", so the start row below switches to it at once.
        u32 worker = create(c, 0x20, [&](PspContext* w) {
            // Noted while the thread is still alive; after its exit there is no object left to
            // ask.
            stackBlock = k::currentThread()->stackBlock;
            stackAddress = k::currentThread()->stackAddress;
            callback = call(w, "sceKernelCreateCallback", {guestText(kName, "cb"), kArgs, 0});
            call(w, "sceKernelExitDeleteThread", {7});
        });
        // The worker has run, exited and been freed by the time this call returns to "main".
        EXPECT_EQ(call(c, "sceKernelStartThread", {worker, 0, 0}), 0u);
        // Gone with its callback, its stack back in the pool.
        EXPECT_EQ(k::findObject(worker), nullptr);
        EXPECT_EQ(call(c, "sceKernelReferThreadStatus", {worker, kRecord}), 0x80020198u);
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {worker, 0}), 0x80020198u);
        EXPECT_EQ(call(c, "sceKernelTerminateThread", {worker}), 0x80020198u);
        EXPECT_NE(callback, 0u);
        EXPECT_EQ(k::findObject(callback), nullptr);
        EXPECT_NE(stackBlock, 0u);
        EXPECT_EQ(k::findObject(stackBlock), nullptr);
        // The next stack of that size takes the range again.
        u32 next = create(c, 0x20, [](PspContext*) {});
        // Getting the same address again shows that the freed range really is available, not just
        // that its uid has vanished.
        EXPECT_EQ(k::findThread(next)->stackAddress, stackAddress);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(k::objectTable().size(), 4u) << "main and next with their stacks";
}

TEST_F(ThreadCalls, AnEndWaiterGetsTheStatusOfAThreadThatDeletedItself) {
    spawn("main", 0x20, [&](PspContext* c) {
        // Less urgent than "main", so it is still alive when "main" begins to wait for its end.
        u32 worker =
            create(c, 0x30, [&](PspContext* w) { call(w, "sceKernelExitDeleteThread", {7}); });
        EXPECT_EQ(call(c, "sceKernelStartThread", {worker, 0, 0}), 0u);
        // The status has to reach the waiter although the thread is deleted on exit; a wait begun
        // after that gets 0x80020198, as the test above shows.
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {worker, 0}), 7u);
        EXPECT_EQ(k::findObject(worker), nullptr);
        k::requestExit(0);
    });
    run();
}

TEST_F(ThreadCalls, WakeupsAreCountedUntilASleepTakesThem) {
    u32 sleeper = spawn("sleeper", 0x20, [&](PspContext* c) {
        // A uid of 0 wakes the caller. It is running and not asleep, so the wake-up is counted for
        // later.
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {0}), 0u);
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {0}), 0u);
        EXPECT_EQ(status(c, 0, 76), 2u);
        // The first two sleeps use up the two counted wake-ups and return at once. The third finds
        // none and blocks, which lets "waker" run and log "wake" in between.
        for (int i = 0; i < 3; ++i) {
            events.push_back("sleep " + hex(call(c, "sceKernelSleepThread")));
        }
    });
    spawn("waker", 0x30, [&](PspContext* c) {
        events.push_back("wake");
        EXPECT_EQ(status(c, sleeper, 68), 1u); // sleeping
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {sleeper}), 0u);
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {0x999}), 0x80020198u);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"sleep 0", "sleep 0", "wake", "sleep 0"}));
}

TEST_F(ThreadCalls, AWakeupOfAThreadInAnotherWaitIsOnlyCounted) {
    // The count starts at 0, so the waiter blocks at once.
    u32 sema = call("sceKernelCreateSema", {0, 0, 0, 1});
    u32 waiter = spawn("waiter", 0x20, [&](PspContext* c) {
        events.push_back("sema " + hex(call(c, "sceKernelWaitSema", {sema, 1, 0})));
        events.push_back("sleep " + hex(call(c, "sceKernelSleepThread"))); // takes the count
    });
    u32 delayer = spawn("delayer", 0x21, [&](PspContext* c) {
        call(c, "sceKernelDelayThread", {1000});
        // The kernel clock starts at one second, so taking off 1000000 leaves the time since the
        // start. The result of 1000 shows that the wake-up did not shorten the delay.
        events.push_back("delay ended at " + std::to_string(k::kernelNowMicros() - 1000000));
    });
    spawn("waker", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {waiter}), 0u);
        EXPECT_EQ(call(c, "sceKernelWakeupThread", {delayer}), 0u);
        // The wake-up left the semaphore wait in place. The next line reads the count of 1 from
        // the record this call filled.
        EXPECT_EQ(state(c, waiter), kWaiting);
        EXPECT_EQ(readWord(kRecord + 76), 1u);
        events.push_back("signal");
        // The waiter is more urgent: it takes the semaphore, and its following sleep returns at
        // once on the counted wake-up.
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0u);
        // 5000 us gives the delay of 1000 time to run out before the run is ended.
        pause(5000);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events,
              (std::vector<std::string>{"signal", "sema 0", "sleep 0", "delay ended at 1000"}));
}

TEST_F(ThreadCalls, AWakeupFromACallbackEndsTheSleepItInterrupts) {
    u32 sleeper = 0;
    // The uid is captured by reference because the callback needs it, and spawn returns it before
    // the thread first runs.
    sleeper = spawn("sleeper", 0x20, [&](PspContext* c) {
        call(c, "sceKernelCreateCallback",
             {0, guestFunction([&](PspContext* cbc) {
                  events.push_back("callback");
                  // The thread wakes itself from a callback that runs in the middle of its own
                  // sleep.
                  call(cbc, "sceKernelWakeupThread", {sleeper});
                  cbc->r[2] = 0;
              }),
              0});
        // This variant of the sleep lets callbacks run; the callback could not interrupt it
        // otherwise.
        events.push_back("sleep " + hex(call(c, "sceKernelSleepThreadCB")));
        EXPECT_EQ(k::currentThread()->wakeupCount, 0); // the wake-up was not just counted
        k::requestExit(0);
    });
    // Less urgent than "sleeper", so the callback exists and the sleep has begun when this body
    // looks it up.
    spawn("notify", 0x30, [&](PspContext* c) {
        call(c, "sceKernelNotifyCallback", {k::findThread(sleeper)->callbacks.at(0), 1});
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"callback", "sleep 0"}));
}

TEST_F(ThreadCalls, ASuspendedWaiterKeepsWhatItWasGivenUntilResumed) {
    u32 sema = call("sceKernelCreateSema", {0, 0, 0, 1});
    u32 waiter = spawn("waiter", 0x20, [&](PspContext* c) {
        events.push_back("took " + hex(call(c, "sceKernelWaitSema", {sema, 1, 0})));
    });
    spawn("control", 0x30, [&](PspContext* c) {
        // Suspending oneself and suspending an unknown uid give the same code, while resuming an
        // unknown uid gives 0x80020198.
        EXPECT_EQ(call(c, "sceKernelSuspendThread", {0}), 0x80020197u);
        EXPECT_EQ(call(c, "sceKernelSuspendThread", {0x999}), 0x80020197u);
        EXPECT_EQ(call(c, "sceKernelResumeThread", {0x999}), 0x80020198u);
        EXPECT_EQ(call(c, "sceKernelSuspendThread", {waiter}), 0u);
        EXPECT_EQ(state(c, waiter), kWaitSuspended);
        EXPECT_EQ(readWord(kRecord + 68), 0u); // no wait type while suspended
        EXPECT_EQ(readWord(kRecord + 72), sema);
        // The signal ends the wait but not the suspension: the state goes from 0x0C to 0x08. The
        // thread holds the semaphore from now on but does not run before it is resumed.
        EXPECT_EQ(call(c, "sceKernelSignalSema", {sema, 1}), 0u);
        EXPECT_EQ(state(c, waiter), kSuspended);
        events.push_back("resume");
        EXPECT_EQ(call(c, "sceKernelResumeThread", {waiter}), 0u);
        // Since it finished inside the resume call, its "took 0" is logged straight after
        // "resume".
        EXPECT_EQ(state(c, waiter), kDormant); // more urgent: it ran at once and ended
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"resume", "took 0"}));
}

TEST_F(ThreadCalls, TheStatusRecordHonoursTheSizeTheCallerGives) {
    u32 sema = call("sceKernelCreateSema", {0, 0, 0, 1});
    // A second kind of waiter, needed for the check near the end on how its wait type is reported.
    u32 vblank = spawn("vblank waiter", 0x20, [](PspContext*) {
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Vblank), 0, 0, false);
    });
    u32 semaWaiter = spawn("sema waiter", 0x21, [&](PspContext* c) {
        call(c, "sceKernelWaitSema", {sema, 1, 0});
    });
    spawn("refer", 0x30, [&](PspContext* c) {
        // The size the caller puts in the record, and how many bytes the row then writes: sizes
        // below 104 cut the record short, while 0 and sizes above 104 give all 104 bytes.
        struct Case {
            u32 size;
            u32 written;
        };
        for (const Case& t :
             {Case{40, 40}, Case{5, 5}, Case{0, 104}, Case{200, 104}, Case{104, 104}}) {
            // 112 bytes cover the record and 8 more, so a write past its end would show.
            std::memset(kt2rt::guestPointer(kRecord), 0xAA, 112);
            writeWord(kRecord, t.size);
            EXPECT_EQ(call(c, "sceKernelReferThreadStatus", {semaWaiter, kRecord}), 0u);
            // The first byte becomes 104 whatever size was asked for: the row reports the full
            // size even when it writes less.
            EXPECT_EQ(kt2rt::guestPointer(kRecord)[0], 104) << t.size;
            // The last byte of the written range has lost its pattern and the byte after it has
            // not, which pins the length exactly.
            EXPECT_EQ(kt2rt::guestPointer(kRecord)[t.written - 1] == 0xAA, false) << t.size;
            EXPECT_EQ(kt2rt::guestPointer(kRecord)[t.written], 0xAA) << t.size;
        }
        const k::Thread& t = *k::findThread(semaWaiter);
        // The last case above asked for 104 bytes, so the record is complete. 60 and 64 are the
        // initial and the current priority, 68 and 72 the wait type and the object waited for, and
        // 80 the exit status, which reads 0x800201a2 as long as the thread has not ended.
        const u32 words[][2] = {
            {36, 0},           {40, kWaiting}, {44, t.entry}, {48, t.stackAddress},
            {52, t.stackSize}, {56, 0},        {60, 0x21},    {64, 0x21},
            {68, 3},           {72, sema},     {76, 0},       {80, 0x800201a2},
            {84, 0},           {100, 0}};
        for (const auto& [offset, value] : words)
            EXPECT_EQ(readWord(kRecord + offset), value) << offset;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(kt2rt::guestPointer(kRecord + 4))),
                  "sema waiter");
        EXPECT_EQ(kt2rt::guestPointer(kRecord + 35)[0], 0); // zero-filled
        EXPECT_EQ(status(c, vblank, 68), 2u);               // subsystem waits show as 2
        EXPECT_EQ(status(c, 0, 40), kRunning);
        EXPECT_EQ(call(c, "sceKernelReferThreadStatus", {0x999, kRecord}), 0x80020198u);
        // The caller's own uid is valid here, so the unusable record address alone causes the
        // error.
        EXPECT_EQ(call(c, "sceKernelReferThreadStatus", {0, 0x10}), 0x800200d3u);
        writeWord(0x09FFFFF8, 104); // the record would run off main RAM
        EXPECT_EQ(call(c, "sceKernelReferThreadStatus", {0, 0x09FFFFF8}), 0x800200d3u);
        k::requestExit(0);
    });
    run();
}

TEST_F(ThreadCalls, DelaysRunOnTheKernelClock) {
    // A clock this test steps itself, in place of the fixture's virtual time.
    k::setVirtualTimeForTesting(false);
    // The clock stays at 10000 for all three cases, so a deadline is 10000 plus the delay. Time
    // passes just through the values given to runTimers.
    kt2test::fakeNow() = 10000;
    k::setKernelClockForTesting(kt2test::readFakeNow);
    struct Case {
        const char* row;
        u32 us;
        // Needs 64 bits: the longest delay ends at 4294977295, beyond the range of a u32.
        u64 deadline;
    };
    const Case cases[] = {
        {"sceKernelDelayThread", 0, 10001}, // 0 still gives up the processor for 1 us
        {"sceKernelDelayThread", 250, 10250},
        {"sceKernelDelayThreadCB", 0xFFFFFFFF, 10000 + 0xFFFFFFFFull}, // unsigned
    };
    for (const Case& t : cases) {
        // Starts with a value the row does not return, so a body that stopped before the end of
        // its delay would be noticed.
        u32 v0 = 0xDEAD;
        u32 uid = spawn("delay", 0x20, [&](PspContext* c) { v0 = call(c, t.row, {t.us}); });
        // Runs the thread up to the point where the delay blocks it, then comes back here.
        k::runThreadFiber(*k::pickNextThread());
        const k::Thread& thread = *k::findThread(uid);
        EXPECT_EQ(thread.waitDeadline, t.deadline) << t.us;
        // One microsecond early the thread must still be waiting; at the deadline itself it
        // becomes ready.
        k::runTimers(t.deadline - 1);
        EXPECT_EQ(thread.state, static_cast<u32>(k::ThreadState::Waiting)) << t.us;
        k::runTimers(t.deadline);
        EXPECT_EQ(thread.state, static_cast<u32>(k::ThreadState::Ready)) << t.us;
        // Ready is not yet running: this second dispatch lets the row return and the body store
        // v0.
        k::runThreadFiber(*k::pickNextThread());
        EXPECT_EQ(v0, 0u) << t.us;
    }
}

TEST_F(ThreadCalls, WaitingForAnEndTimesOutOrEndsWithTheTermination) {
    writeWord(kTimeout, 100);
    // Its sleep has no limit and nobody wakes it, so it can end by termination alone.
    u32 stuck = spawn("stuck", 0x30, [&](PspContext* c) { call(c, "sceKernelSleepThread"); });
    spawn("waiter", 0x20, [&](PspContext* c) {
        // Gives the less urgent "stuck" time to start and fall asleep.
        pause(10);
        // The limit of 100 us passes without an end, which gives 0x800201a8 and sets the timeout
        // word to 0.
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {stuck, kTimeout}), 0x800201a8u);
        EXPECT_EQ(readWord(kTimeout), 0u);
        // The second wait has no limit and ends with the termination, reported as 0x800201ac.
        events.push_back("end " + hex(call(c, "sceKernelWaitThreadEnd", {stuck, 0})));
    });
    spawn("terminate", 0x40, [&](PspContext* c) {
        // 1000 us is longer than the pause of 10 and the timeout of 100 together, so the second
        // wait has begun by then.
        pause(1000);
        EXPECT_EQ(call(c, "sceKernelTerminateThread", {stuck}), 0u);
        // The first call left the thread dormant, so terminating it again is refused.
        EXPECT_EQ(call(c, "sceKernelTerminateThread", {stuck}), 0x800201a2u);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"end 800201ac"}));
}

TEST_F(ThreadCalls, PrioritiesAttributesAndTheReadyQueue) {
    u32 other = 0;
    spawn("main", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelGetThreadCurrentPriority"), 0x30u);
        // A priority of 0 is accepted, unlike 7 or 120, and leaves the caller at 0x30.
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {0, 0}), 0u);
        EXPECT_EQ(call(c, "sceKernelGetThreadCurrentPriority"), 0x30u);
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {0, 7}), 0x80020193u);
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {0, 120}), 0x80020193u);
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {0x999, 0x20}), 0x80020198u);
        // One step less urgent than before. "other" later moves to this same level, so that the
        // two can take turns.
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {0, 0x31}), 0u);
        EXPECT_EQ(status(c, 0, 60), 0x30u); // the initial priority stays
        EXPECT_EQ(readWord(kRecord + 64), 0x31u);
        k::currentThread()->attr = 0xFF;
        // The first argument names bits to clear and the second bits to set: 0xFF without 0xF0 is
        // 0x0F, and with 0x100 added it is 0x10F.
        EXPECT_EQ(call(c, "sceKernelChangeCurrentThreadAttr", {0xF0, 0x100}), 0u);
        EXPECT_EQ(k::currentThread()->attr, 0x10Fu);
        events.push_back("raise");
        // At 0x10 "other" is more urgent and runs inside this call, until it lowers itself to 0x31
        // and rotates that level.
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {other, 0x10}), 0u); // runs at once
        events.push_back("rotate");
        // Puts "main" behind "other" at level 0x31, so "other" finishes before "back" is logged.
        EXPECT_EQ(call(c, "sceKernelRotateThreadReadyQueue", {0x31}), 0u);
        events.push_back("back");
        k::requestExit(0);
    });
    other = spawn("other", 0x40, [&](PspContext* c) {
        events.push_back("other runs");
        // Down to the level of "main" (no switch: not more urgent), then behind it.
        EXPECT_EQ(call(c, "sceKernelChangeThreadPriority", {0, 0x31}), 0u);
        // Priority 0 stands for the caller's own level, here 0x31, where "main" is ready.
        call(c, "sceKernelRotateThreadReadyQueue", {0});
        events.push_back("other again");
    });
    run();
    EXPECT_EQ(events,
              (std::vector<std::string>{"raise", "other runs", "rotate", "other again", "back"}));
    // Without a current thread.
    EXPECT_EQ(call("sceKernelGetThreadCurrentPriority"), 0x80020064u);
    EXPECT_EQ(call("sceKernelDelayThread", {10}), 0x80020064u);
    EXPECT_EQ(call("sceKernelSleepThread"), 0x80020064u);
    EXPECT_EQ(call("sceKernelExitThread", {0}), 0x80020064u);
    // Asking for the id without a current thread gives 0, not an error code as in the rows above.
    EXPECT_EQ(call("sceKernelGetThreadId"), 0u);
}

TEST_F(ThreadCalls, SystemTimeRowsReadOneClockFromOneSecondOn) {
    u32 low = call("sceKernelGetSystemTimeLow");
    call("sceKernelGetSystemTimeWide");
    // The wide row returns 64 bits in two registers, the low word in v0 (register 2) and the high
    // word in v1 (register 3).
    u64 wide = hostContext_.r[2] | (u64{hostContext_.r[3]} << 32);
    EXPECT_EQ(call("sceKernelGetSystemTime", {kTime}), 0u);
    u64 stored = readWord(kTime) | (u64{readWord(kTime + 4)} << 32);
    EXPECT_GE(wide, 1000000u);
    // The three readings are taken one after the other on the same clock, so a later one may be
    // equal or larger but not smaller.
    EXPECT_GE(wide, low);
    EXPECT_GE(stored, wide);
    // The result takes 8 bytes and 4 are left before the end of main RAM, so the row refuses the
    // address.
    EXPECT_EQ(call("sceKernelGetSystemTime", {0x09FFFFFC}), 0x800200d3u);
}

} // namespace

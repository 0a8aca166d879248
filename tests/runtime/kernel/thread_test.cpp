/*
 * Tests guest threads: their stacks, the context a start builds, the order in which they run, and
 * how they end, are terminated or are erased. A test calls the kernel directly, or from thread
 * bodies handed to spawn, which do not execute until run() drives the scheduler. Bodies append
 * strings to events, so comparing that list after run() checks who had a turn and in which order.
 * The scheduler goes on until a body calls requestExit, usually in a thread less urgent than the
 * others so that they finish or block first. Kernel objects outlive run() and can be examined
 * afterwards.
 */
#include "runtime/kernel/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/kernel/scheduler.h"

namespace {

namespace k = kt2rt::kernel;

// Names the suite; spawn, run, events, guestFunction and readWord come from the shared fixture.
class Threads : public kt2test::KernelTest {};

TEST_F(Threads, StacksAreRoundedAndFilled) {
    struct Case {
        u32 requested;
        u32 attr;
        u32 size;
        bool filled;
    };
    // Sizes are rounded up to a multiple of 256, so 1000 becomes 1024, and a request of 0 is
    // raised to 512.
    const Case cases[] = {
        {0, 0, 512, true},
        {1000, 0, 1024, true},
        {0x4000, 0, 0x4000, true},
        {0x1000, k::kThreadAttrNoFillStack, 0x1000, false},
    };
    for (const Case& c : cases) {
        // A used stack left behind: only the fill can make it all 0xFF.
        u32 probe = k::findHighFit(c.size, 256);
        std::memset(kt2rt::guestPointer(probe), 0x5A, c.size);
        // The range found above is still free, so the new stack must land on that same address.
        // Nothing may be allocated between the two calls.
        u32 uid = k::createThread("s", kt2test::kBodyBase, 0x20, c.requested, c.attr, 0);
        k::Thread* t = k::findThread(uid);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->stackSize, c.size) << c.requested;
        EXPECT_EQ(t->stackAddress, probe);
        EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::Dormant));
        const u8* stack = kt2rt::guestPointer(t->stackAddress);
        u32 ff = 0;
        for (u32 i = 0; i < c.size; ++i) ff += stack[i] == 0xFF;
        EXPECT_EQ(ff, c.filled ? c.size : 0u) << c.requested;
    }
}

TEST_F(Threads, ThreadsWhoseStackCannotBeHadAreNotCreated) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(k::createThread("big", kt2test::kBodyBase, 0x20, 0x2000000, 0, 0), k::kErrorNoMemory);
    // Rounding 0xFFFFFFF0 up to a multiple of 256 wraps to 0 in 32 bits, so the request must be
    // refused and not turn into a tiny stack.
    EXPECT_EQ(k::createThread("wrap", kt2test::kBodyBase, 0x20, 0xFFFFFFF0, 0, 0),
              k::kErrorNoMemory);
    testing::internal::GetCapturedStderr();
    // A refused creation must leave nothing registered, neither a thread nor a stack block.
    EXPECT_TRUE(k::objectTable().empty());
}

TEST_F(Threads, StartBuildsTheEntryContext) {
    u32 uid = k::createThread("ctx", kt2test::kBodyBase, 0x30, 0x1000, 0, 0x08A12345);
    k::Thread* t = k::findThread(uid);
    const u32 top = t->stackAddress + t->stackSize;
    const u32 args = 0x08A80000;
    std::memcpy(kt2rt::guestPointer(args), "hello", 5);
    // The thread was created with 0x30. The start must take the current priority from initPriority
    // as it stands now, 0x28.
    t->initPriority = 0x28;
    ASSERT_EQ(k::startThread(uid, 5, args), 0);
    const PspContext& c = t->context;
    EXPECT_EQ(c.r[26], top - 192);
    EXPECT_EQ(readWord(top - 192), uid);
    // The five argument bytes are copied onto the new stack, and r[5] points at the copy, not at
    // args.
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(top - 272), "hello", 5), 0);
    EXPECT_EQ(c.r[5], top - 272);
    // Five argument bytes cost 16 bytes of stack: the pointer is 336 below the top, against 320
    // for the start without arguments further down.
    EXPECT_EQ(c.r[29], top - 336);
    EXPECT_EQ(c.r[4], 5u);
    EXPECT_EQ(c.r[28], 0x08A12345u);
    EXPECT_EQ(c.r[31], 0u);
    EXPECT_EQ(t->currentPriority, 0x28);
    EXPECT_EQ(c.vcr[0], 0xE4u);
    EXPECT_EQ(c.vcr[1], 0xE4u);
    EXPECT_EQ(c.vcr[2], 0u);
    EXPECT_EQ(c.vcr[3], 0x3Fu);
    EXPECT_EQ(c.fcr31, 0xE00u);
    EXPECT_EQ(c.threadId, uid);
    EXPECT_EQ(t->exitStatus, k::kStatusNotExited);
    EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::Ready));
    EXPECT_NE(t->fiber, nullptr);
    EXPECT_TRUE(k::rescheduleRequested());

    u32 plain = k::createThread("plain", kt2test::kBodyBase, 0x30, 0x1000, 0, 0);
    k::Thread* p = k::findThread(plain);
    // With a length of 0 nothing is copied, and the pointer reaches r[5] unchanged.
    ASSERT_EQ(k::startThread(plain, 0, 0x1234), 0);
    EXPECT_EQ(p->context.r[5], 0x1234u);
    EXPECT_EQ(p->context.r[29], p->stackAddress + p->stackSize - 320);
}

TEST_F(Threads, StartRejectsWhatItCannotStart) {
    u32 uid = k::createThread("t", kt2test::kBodyBase, 0x30, 0x1000, 0, 0);
    u32 block = k::findThread(uid)->stackBlock;
    EXPECT_EQ(k::startThread(0x9999, 0, 0), static_cast<s32>(k::kErrorUnknownThread));
    // A stack block is a registered object too, so the lookup must check the type and not merely
    // find the id.
    EXPECT_EQ(k::startThread(block, 0, 0), static_cast<s32>(k::kErrorUnknownThread));
    // An argument block that is not guest memory or does not fit the stack.
    EXPECT_EQ(k::startThread(uid, 0x100, 0x00100000), static_cast<s32>(0x800200d3));
    // 0x2000 bytes cannot fit a stack of 0x1000. Both refusals leave the thread Dormant, so the
    // valid start below still succeeds.
    EXPECT_EQ(k::startThread(uid, 0x2000, 0x08A80000), static_cast<s32>(0x800200d3));
    EXPECT_EQ(k::findThread(uid)->state, static_cast<u32>(k::ThreadState::Dormant));
    EXPECT_EQ(k::startThread(uid, 0, 0), 0);
    EXPECT_EQ(k::startThread(uid, 0, 0), static_cast<s32>(k::kErrorNotDormant));
}

TEST_F(Threads, LowerPriorityNumbersRunFirstAndEqualOnesInReadyOrder) {
    for (auto [name, prio] : {std::pair{"b1", 0x30}, {"a", 0x20}, {"b2", 0x30}, {"c", 0x40}}) {
        // As a std::string, n is compared with "c" by its text and not by its address.
        std::string n = name;
        spawn(n, prio, [this, n](PspContext*) {
            events.push_back(n);
            // c is the least urgent, so the exit is requested after the other three have run, and
            // run() returns the 3.
            if (n == "c") k::requestExit(3);
        });
    }
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(events, (std::vector<std::string>{"a", "b1", "b2", "c"}));
}

TEST_F(Threads, YieldGoesBehindTheOthersOfTheLevel) {
    spawn("x", 0x20, [this](PspContext*) {
        events.push_back("x1");
        // The yield puts x at the back of level 0x20, so y has its first turn before x resumes.
        k::yieldCurrentThread();
        events.push_back("x2");
    });
    spawn("y", 0x20, [this](PspContext*) {
        events.push_back("y1");
        k::yieldCurrentThread();
        events.push_back("y2");
    });
    spawn("end", 0x30, [](PspContext*) { k::requestExit(0); });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"x1", "y1", "x2", "y2"}));
}

TEST_F(Threads, ExitWakesEveryEndWaiterAndKeepsTheStatus) {
    u32 worker = 0;
    // Created but not started, so that the waiters at 0x20 are already blocked when starter, at
    // 0x28, sets it going. The value the body leaves in r[2] becomes the exit status.
    worker = k::createThread("worker", guestFunction([](PspContext* c) { c->r[2] = 0x77; }), 0x30,
                             0x1000, 0, 0);
    for (const char* name : {"w1", "w2", "w3"}) {
        std::string n = name;
        spawn(n, 0x20, [this, n, &worker](PspContext*) {
            // The end wakes without asking predicates.
            if (n == "w2") k::currentThread()->waitPredicate = [] { return false; };
            s32 r =
                k::waitWithGuestTimeout(static_cast<u32>(k::WaitType::ThreadEnd), worker, 0, false);
            events.push_back(n + "=" + std::to_string(r));
        });
    }
    spawn("starter", 0x28, [&worker](PspContext*) { k::startThread(worker, 0, 0); });
    spawn("end", 0x40, [](PspContext*) { k::requestExit(0); });
    run();
    // The status is the wait's result: the thread may be deleted before its waiters run.
    const std::string status = std::to_string(0x77);
    EXPECT_EQ(events, (std::vector<std::string>{"w1=" + status, "w2=" + status, "w3=" + status}));
    EXPECT_EQ(k::findThread(worker)->exitStatus, 0x77u);
    EXPECT_EQ(k::findThread(worker)->state, static_cast<u32>(k::ThreadState::Dormant));
}

TEST_F(Threads, ADormantThreadRunsAgainWhenRestarted) {
    int runs = 0;
    u32 worker =
        k::createThread("again", guestFunction([&](PspContext*) { ++runs; }), 0x20, 0x1000, 0, 0);
    spawn("driver", 0x30, [&](PspContext*) {
        for (int i = 0; i < 3; ++i) {
            // The later starts succeed only if the worker has ended and is Dormant again;
            // otherwise they would return kErrorNotDormant.
            EXPECT_EQ(k::startThread(worker, 0, 0), 0);
            k::yieldCurrentThread(); // the worker is more urgent and has run when this returns
        }
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(runs, 3);
}

TEST_F(Threads, ExitWithDeletionLeavesTheTableAndHandsItsStatusToTheEndWaiters) {
    u32 gone = 0;
    u32 stackBlock = 0;
    spawn("mourner", 0x20, [&](PspContext*) {
        // gone is captured by reference and is still 0 when this thread is spawned. It holds the
        // id by the time run() reaches this body.
        s32 r = k::waitWithGuestTimeout(static_cast<u32>(k::WaitType::ThreadEnd), gone, 0, false);
        events.push_back("end " + std::to_string(r));
    });
    gone = spawn("gone", 0x30, [&](PspContext*) {
        // Noted before the exit, because the thread can no longer be looked up once it is deleted.
        stackBlock = k::currentThread()->stackBlock;
        k::exitCurrentThread(0x55, true);
    });
    spawn("end", 0x40, [&](PspContext*) {
        // The scheduler has left the thread's fiber: stack and object are gone.
        events.push_back(k::findObject(gone) || k::findObject(stackBlock) ? "kept" : "freed");
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"end " + std::to_string(0x55), "freed"}));
    // mourner and end remain in the table, since only gone exited with deletion.
    EXPECT_EQ(k::threadTable().size(), 2u);
}

TEST_F(Threads, TerminateEndsAWaitingThreadAndWakesItsEndWaiters) {
    u32 victim = spawn("victim", 0x20, [this](PspContext*) {
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Sleep), 0, 0, false);
        events.push_back("victim woke");
    });
    spawn("mourner", 0x20, [&](PspContext*) {
        s32 r = k::waitWithGuestTimeout(static_cast<u32>(k::WaitType::ThreadEnd), victim, 0, false);
        events.push_back("end " + std::to_string(r));
    });
    spawn("killer", 0x30, [&](PspContext*) {
        // Termination wakes mourner but does not switch to it, so "terminated" is logged first.
        // The yield below gives mourner its turn before the exit is requested.
        k::terminateThread(*k::findThread(victim));
        events.push_back("terminated");
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "terminated", "end " + std::to_string(static_cast<s32>(k::kStatusTerminated))}));
    k::Thread* t = k::findThread(victim);
    EXPECT_EQ(t->state, static_cast<u32>(k::ThreadState::Dormant));
    EXPECT_EQ(t->exitStatus, k::kStatusTerminated);
    EXPECT_EQ(t->fiber, nullptr);
    EXPECT_EQ(t->waitType, 0u);
}

TEST_F(Threads, ErasingTheRunningThreadLetsItFinishItsTurn) {
    u32 self = 0;
    self = spawn("self", 0x20, [&](PspContext*) {
        // The body is still executing on its fiber, so that fiber must outlast the erase, up to
        // the yield. After the yield the thread is not picked again.
        k::eraseObject(self);
        events.push_back("still running");
        k::yieldCurrentThread();
        events.push_back("resumed after erase");
    });
    spawn("end", 0x30, [](PspContext*) { k::requestExit(0); });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"still running"}));
    EXPECT_EQ(k::findObject(self), nullptr);
}

TEST_F(Threads, ErasedThreadsThatAreNotCurrentNeverRunAgain) {
    u32 waiting = spawn("waiting", 0x20, [this](PspContext*) {
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Sleep), 0, 0, false);
        events.push_back("waiting resumed");
    });
    spawn("mourner", 0x20, [&](PspContext*) {
        s32 r =
            k::waitWithGuestTimeout(static_cast<u32>(k::WaitType::ThreadEnd), waiting, 0, false);
        events.push_back("end " + std::to_string(r));
    });
    u32 ready = 0;
    spawn("eraser", 0x28, [&](PspContext*) {
        // Less urgent than eraser, so it is erased before its body has begun. The waiting thread
        // covers the other case, a body stopped halfway.
        ready = spawn("ready", 0x30, [this](PspContext*) { events.push_back("ready ran"); });
        k::eraseObject(waiting);
        k::eraseObject(ready);
        events.push_back("erased");
    });
    spawn("end", 0x40, [](PspContext*) { k::requestExit(0); });
    run();
    EXPECT_EQ(k::findObject(waiting), nullptr);
    EXPECT_EQ(k::findObject(ready), nullptr);
    // The end waiters of a deleted thread learn of the deletion.
    EXPECT_EQ(events, (std::vector<std::string>{"erased", "end " + std::to_string(static_cast<s32>(
                                                                       k::kErrorWaitDeleted))}));
}

TEST_F(Threads, AWaitWithoutAThreadIsFatal) {
    // Called straight from the test and not from a thread body, so there is no current thread to
    // put to sleep.
    kt2test::expectFatal([] { k::waitWithTimeout(2, 0, 100, false); },
                         "wait outside of a thread (type 2)");
}

} // namespace

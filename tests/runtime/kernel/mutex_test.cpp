// Mutexes and lightweight mutexes through their library rows: hand-off in wait order, recursion,
// errors, timeouts and deletion, and the lightweight work area.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "runtime/kernel/mutex.h"

namespace {

namespace k = kt2rt::kernel;

// Runs threads of chosen priorities against one lock and checks who gets it, with what count and
// with which error. Kernel mutexes are inspected through their object, lightweight ones through
// the words of a guest work area that the rows keep up to date. Spawned threads begin to run in
// run(), so uids assigned after a lambda is written are set by the time it reads them. Priorities
// and pauses fix the order of waits, and changing one can change the expected events.
constexpr u32 kName = 0x08B00000;
constexpr u32 kTimeout = 0x08B00200;
constexpr u32 kWork = 0x08B00400;
constexpr u32 kRecursive = 0x200;

class Mutexes : public kt2test::LibraryTest {
protected:
    u32 createMutex(u32 attr, u32 initCount = 0) {
        return call("sceKernelCreateMutex", {guestText(kName, "mutex"), attr, initCount, 0});
    }
    // The uid must name a live kernel mutex: the lookup result is dereferenced unchecked, and a
    // lightweight mutex is not found under this type.
    static const k::Mutex& mutex(u32 uid) {
        return *k::findObjectOfType<k::Mutex>(uid, k::ObjectType::Mutex);
    }
    // Gives back no uid; tests read it from the work area. A failed assertion leaves this helper,
    // not the calling test.
    void createLw(u32 attr, u32 initCount = 0) {
        ASSERT_EQ(
            call("sceKernelCreateLwMutex", {kWork, guestText(kName, "lw"), attr, initCount, 0}),
            0u);
    }
    // The enumerators serve as byte offsets from the start of the work area.
    static u32 work(k::LwMutexWord w) { return readWord(kWork + w); }
};

// "late" has the most urgent priority, 0x20, but begins its wait at 100, after "early". At 500 the
// lock goes to "early" all the same, which shows that waiting order decides and not priority.
TEST_F(Mutexes, UnlockHandsTheLockToTheOldestWaiter) {
    u32 m = createMutex(0);
    u32 earlyUid = 0;
    spawn("holder", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelLockMutex", {m, 1, 0}), 0u);
        pause(500);
        EXPECT_EQ(call(c, "sceKernelUnlockMutex", {m, 1}), 0u);
        // Handed over at once: the lock is the waiter's before it even runs.
        EXPECT_EQ(mutex(m).owner, earlyUid);
        // Recorded ahead of "early" because 0x31 is less urgent than the holder's 0x30: owning the
        // lock does not let the waiter run at once.
        events.push_back("unlocked");
    });
    earlyUid = spawn("early", 0x31, [&](PspContext* c) {
        u32 v0 = call(c, "sceKernelLockMutex", {m, 2, 0});
        // The hand-over applies the count the waiter asked for, so 2 has to be unlocked again.
        events.push_back("early:" + hex(v0) + " count " + std::to_string(mutex(m).lockCount));
        EXPECT_EQ(call(c, "sceKernelUnlockMutex", {m, 2}), 0u);
    });
    spawn("late", 0x20, [&](PspContext* c) {
        pause(100); // more urgent, but begins its wait after "early"
        u32 v0 = call(c, "sceKernelLockMutex", {m, 1, 0});
        events.push_back("late:" + hex(v0));
        EXPECT_EQ(call(c, "sceKernelUnlockMutex", {m, 1}), 0u);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"unlocked", "early:0 count 2", "late:0"}));
    EXPECT_EQ(mutex(m).lockCount, 0);
    EXPECT_EQ(mutex(m).owner, 0u);
}

// The steps build on each other and a refused one leaves the count alone. With 4 held, unlocking 5
// is too much, and adding 0x7FFFFFFC would reach 0x80000000, one past the largest signed count.
TEST_F(Mutexes, RecursionCountsAndErrors) {
    u32 recursive = createMutex(kRecursive);
    u32 plain = createMutex(0);
    u32 other = createMutex(0);
    spawn("owner", 0x20, [&](PspContext* c) {
        struct Step {
            const char* row;
            u32 uid;
            u32 count;
            u32 v0;
            s32 lockCount; // of the recursive mutex afterwards
        };
        const Step steps[] = {
            {"sceKernelLockMutex", recursive, 1, 0, 1},
            {"sceKernelLockMutex", recursive, 2, 0, 3}, // the owner adds the count it gives
            {"sceKernelTryLockMutex", recursive, 1, 0, 4},
            {"sceKernelUnlockMutex", recursive, 5, 0x800201c7, 4},
            {"sceKernelLockMutex", recursive, 0, 0x800201bd, 4},
            {"sceKernelLockMutex", recursive, 0xFFFFFFFF, 0x800201bd, 4},
            {"sceKernelLockMutex", recursive, 0x7FFFFFFC, 0x800201c6, 4},
            {"sceKernelUnlockMutex", recursive, 0, 0x800201bd, 4},
            {"sceKernelUnlockMutex", recursive, 3, 0, 1},
            {"sceKernelUnlockMutex", recursive, 1, 0, 0},
            {"sceKernelUnlockMutex", recursive, 1, 0x800201c5, 0},
            {"sceKernelLockMutex", plain, 1, 0, 0},
            {"sceKernelLockMutex", plain, 1, 0x800201c8, 0},
            {"sceKernelTryLockMutex", plain, 1, 0x800201c8, 0},
            {"sceKernelLockMutex", 0x999, 1, 0x800201c3, 0},
            {"sceKernelUnlockMutex", 0x999, 1, 0x800201c3, 0},
            {"sceKernelUnlockMutex", other, 1, 0x800201c5, 0},
            {"sceKernelTryLockMutex", other, 1, 0, 0},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(call(c, s.row, {s.uid, s.count, 0}), s.v0) << s.row << " " << s.count;
            EXPECT_EQ(mutex(recursive).lockCount, s.lockCount) << s.row << " " << s.count;
        }
    });
    // Less urgent than the owner, so it starts once the owner's steps are done and "plain" is
    // still locked.
    spawn("stranger", 0x21, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelTryLockMutex", {plain, 1}), 0x800201c4u);
        EXPECT_EQ(call(c, "sceKernelUnlockMutex", {plain, 1}), 0x800201c5u);
        // The bad timeout pointer is reported even though the mutex is held by another thread.
        EXPECT_EQ(call(c, "sceKernelLockMutex", {plain, 1, 0x4}), 0x800200d3u);
        k::requestExit(0);
    });
    run();
    // The owner ended without unlocking, and the mutex stays locked.
    EXPECT_EQ(mutex(plain).lockCount, 1);
    EXPECT_EQ(call("sceKernelDeleteMutex", {0x999}), 0x800201c3u);
    // The initial count is taken as signed, so 0xFFFFFFFF is negative and refused.
    EXPECT_EQ(call("sceKernelCreateMutex", {0, 0, 0xFFFFFFFF, 0}), 0x800201bdu);
    EXPECT_EQ(call("sceKernelLockMutex", {other, 1, 0}), 0x80020064u); // no thread to own it
}

// Both waiters queue at about 10. "a" gives up after 200, long before the holder deletes the mutex
// at 1000; "b" has no timeout and is woken by the deletion with a different error.
TEST_F(Mutexes, DeletionWakesWaitersAndATimeoutGivesUp) {
    u32 m = createMutex(0);
    writeWord(kTimeout, 200);
    spawn("holder", 0x30, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelLockMutex", {m, 1, 0}), 0u);
        pause(1000);
        EXPECT_EQ(call(c, "sceKernelDeleteMutex", {m}), 0u);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    for (const char* name : {"a", "b"}) {
        std::string n = name;
        // n is captured by value because it ends with the loop pass, before the thread runs.
        spawn(n, 0x21, [&, n](PspContext* c) {
            pause(10); // the holder locks first
            events.push_back(n + ":" +
                             hex(call(c, "sceKernelLockMutex", {m, 1, n == "a" ? kTimeout : 0})));
        });
    }
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"a:800201a8", "b:800201b5"}));
}

TEST_F(Mutexes, TheLightweightWorkAreaHoldsTheLock) {
    // The fill pattern shows which words creation writes: five are set, and the sixth, at offset
    // 20, keeps 0xEEEEEEEE.
    std::memset(kt2rt::guestPointer(kWork), 0xEE, 24);
    createLw(kRecursive);
    u32 uid = work(k::kLwUid);
    EXPECT_NE(k::findObjectOfType<k::Mutex>(uid, k::ObjectType::LwMutex), nullptr);
    // Both kinds share the k::Mutex class and are told apart by the object type, so a lookup under
    // the wrong type must fail.
    EXPECT_EQ(k::findObjectOfType<k::Mutex>(uid, k::ObjectType::Mutex), nullptr);
    const u32 created[][2] = {{0, 0},  {4, 0},    {8, kRecursive},
                              {12, 0}, {16, uid}, {20, 0xEEEEEEEE}};
    for (const auto& [offset, value] : created)
        EXPECT_EQ(readWord(kWork + offset), value) << offset;
    u32 timed = 0;
    u32 owner = spawn("owner", 0x20, [&](PspContext* c) {
        struct Step {
            const char* row;
            u32 count;
            u32 v0;
            u32 lockCount;
        };
        // With 3 held, 0x7FFFFFFD more would reach 0x80000000 and is refused as an overflow. The
        // last step leaves the lock held once, so the other two threads have to wait.
        const Step steps[] = {
            {"sceKernelLockLwMutex", 1, 0, 1},
            {"sceKernelTryLockLwMutex", 2, 0, 3},
            {"sceKernelUnlockLwMutex", 4, 0x800201ce, 3},
            {"sceKernelLockLwMutex", 0, 0x800201bd, 3},
            {"sceKernelUnlockLwMutex", 0xFFFFFFFF, 0x800201bd, 3},
            {"sceKernelLockLwMutex", 0x7FFFFFFD, 0x800201cd, 3},
            {"sceKernelUnlockLwMutex", 3, 0, 0},
            {"sceKernelUnlockLwMutex", 1, 0x800201cc, 0},
            {"sceKernelLockLwMutex", 1, 0, 1},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(call(c, s.row, {kWork, s.count, 0}), s.v0) << s.row << " " << s.count;
            EXPECT_EQ(work(k::kLwLockCount), s.lockCount) << s.row << " " << s.count;
        }
        // Without 0x200 the owner may not lock again.
        writeWord(kWork + k::kLwAttr, 0);
        // The change made in guest memory takes effect at once: the row goes by the attribute word
        // in the work area. It is put back afterwards.
        EXPECT_EQ(call(c, "sceKernelLockLwMutex", {kWork, 1, 0}), 0x800201cfu);
        writeWord(kWork + k::kLwAttr, kRecursive);
        // Blocks the most urgent thread so that "timed" and "waiter" can run and queue while the
        // lock is held.
        call(c, "sceKernelWaitThreadEnd", {timed, 0}); // until "timed" gave up
        EXPECT_EQ(call(c, "sceKernelUnlockLwMutex", {kWork, 1}), 0u);
    });
    writeWord(kTimeout, 300);
    timed = spawn("timed", 0x21, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelTryLockLwMutex", {kWork, 1}), 0x800201cbu);
        EXPECT_EQ(call(c, "sceKernelUnlockLwMutex", {kWork, 1}), 0x800201ccu);
        EXPECT_EQ(call(c, "sceKernelLockLwMutex", {kWork, 1, kTimeout}), 0x800201a8u);
        // By now "waiter" has queued as well, and the timeout must take just "timed" off the
        // count, from 2 to 1.
        events.push_back("timed: waiting " + std::to_string(work(k::kLwWaiting)));
    });
    u32 waiterUid = spawn("waiter", 0x22, [&](PspContext* c) {
        EXPECT_EQ(call(c, "sceKernelLockLwMutex", {kWork, 2, 0}), 0u);
        // The unlock hands over the requested count of 2 and takes the waiter off the waiting
        // count before it resumes.
        events.push_back("waiter: count " + std::to_string(work(k::kLwLockCount)) + " waiting " +
                         std::to_string(work(k::kLwWaiting)));
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"timed: waiting 1", "waiter: count 2 waiting 0"}));
    EXPECT_EQ(work(k::kLwOwner), waiterUid);
    EXPECT_NE(work(k::kLwOwner), owner);
}

TEST_F(Mutexes, DeletingALightweightMutexWakesItsWaitersAndChecksTheType) {
    // Created outside a thread with an initial count of 1, so the lock is taken but has no owner
    // who could release it.
    createLw(0, 1);
    u32 uid = work(k::kLwUid);
    // Locked with no thread as owner: nobody can take it.
    spawn("waiter", 0x20, [&](PspContext* c) {
        events.push_back(hex(call(c, "sceKernelLockLwMutexCB", {kWork, 1, 0})) + " waiting " +
                         std::to_string(work(k::kLwWaiting)));
    });
    spawn("delete", 0x30, [&](PspContext* c) {
        // The waiter is more urgent, so it is already blocked when this thread first runs.
        EXPECT_EQ(work(k::kLwWaiting), 1u);
        EXPECT_EQ(call(c, "sceKernelDeleteLwMutex", {kWork}), 0u);
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"800201b5 waiting 0"}));
    // Deletion clears the uid word, so a later lock on the old work area finds no mutex and fails.
    EXPECT_EQ(work(k::kLwUid), 0u);
    EXPECT_EQ(k::findObject(uid), nullptr);
    EXPECT_EQ(call("sceKernelLockLwMutex", {kWork, 1, 0}), 0x800201cau);
    // A work area that names another kind of object erases nothing.
    u32 sema = call("sceKernelCreateSema", {0, 0, 0, 1});
    // The uid word can be overwritten by the guest, so deletion has to check the object's type;
    // the semaphore must survive.
    writeWord(kWork + k::kLwUid, sema);
    EXPECT_EQ(call("sceKernelDeleteLwMutex", {kWork}), 0x800201cau);
    EXPECT_NE(k::findObject(sema), nullptr);
    EXPECT_EQ(call("sceKernelDeleteLwMutex", {0x10}), 0x800200d3u);
    // Just 16 bytes remain before 0x0A000000, too few for the five words creation writes.
    EXPECT_EQ(call("sceKernelCreateLwMutex", {0x09FFFFF0, 0, 0, 0, 0}), 0x800200d3u);
}

} // namespace

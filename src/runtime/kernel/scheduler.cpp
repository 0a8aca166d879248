#include "runtime/kernel/scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "runtime/core/clock.h"
#include "runtime/core/log.h"
#include "runtime/kernel/fiber.h"
#include "runtime/kernel/host_idle.h"
#include "runtime/kernel/interrupts.h"
#include "runtime/kernel/kernel_internal.h"
#include "runtime/kernel/kernel_testing.h"
#include "runtime/kernel/memory_partition.h"
#include "runtime/kernel/system_services.h"
#include "runtime/kernel/thread.h"

namespace kt2rt::kernel {
namespace {

struct PeriodicTimer {
    u64 periodUs = 0;
    u64 deadlineUs = 0;
    std::function<void(u64 nowUs)> tick;
};

constexpr u64 kDumpIntervalUs = 5000000;
// A busy thread is preempted at its first library call this long after a timer came due.
constexpr u64 kTimerPreemptSlackUs = 1000;
// The idle loop sleeps until about this long before the next deadline and spins the rest.
constexpr u64 kSpinWindowUs = 1500;
constexpr u64 kWakeEarlyUs = 500;
constexpr u32 kInterruptStackTop = 0x08100000;

Fiber* schedulerFiber = nullptr;
Thread* current = nullptr;
// The running thread after its object left the table; destroyed once it has switched away.
std::unique_ptr<Thread> retiredCurrent;
s64 backCounter = 0;
s64 frontCounter = 0;
bool rescheduleRequest = false;
bool exitFlag = false;
int exitCode = 0;
std::vector<Fiber*> fibersToDelete;
// A deque: a tick that adds a timer must not move the tick that is running.
std::deque<PeriodicTimer> timers;
u64 timerStatUs = 0;
u64 idleStatUs = 0;
u64 (*testClock)() = nullptr;
// Virtual time for tests: the clock stands still while threads run and jumps to the next deadline
// when all of them wait, so the order of timed events never depends on the host's load.
bool virtualTime = false;
u64 virtualNowUs = 0;
int noPreempt = -1; // KT2_NO_PREEMPT, read on first use

bool preemptionDisabled() {
    if (noPreempt < 0) noPreempt = std::getenv("KT2_NO_PREEMPT") != nullptr ? 1 : 0;
    return noPreempt == 1;
}

// A thread that left the table: its stack goes back to the pool, its fiber (which is not
// running) to the next pass.
void releaseThreadResources(Thread& thread) {
    if (thread.stackBlock != 0) freeMemory(thread.stackBlock);
    thread.stackBlock = 0;
    queueFiberDeletion(thread.fiber);
    thread.fiber = nullptr;
}

void deleteQueuedFibers() {
    for (Fiber* fiber : fibersToDelete) deleteFiber(fiber);
    fibersToDelete.clear();
}

template <typename Fn>
void forEachThread(Fn&& fn) {
    for (const auto& [uid, thread] : threadTable()) fn(*thread);
}

u64 earliestTimerDeadline() {
    u64 earliest = 0;
    for (const PeriodicTimer& t : timers) {
        if (earliest == 0 || t.deadlineUs < earliest) earliest = t.deadlineUs;
    }
    return earliest;
}

// The earliest timer or waiting-thread deadline; 0 when there is none.
u64 nextEventDeadline() {
    u64 next = earliestTimerDeadline();
    forEachThread([&](Thread& t) {
        if (t.state != static_cast<u32>(ThreadState::Waiting) || t.waitDeadline == 0) return;
        if (next == 0 || t.waitDeadline < next) next = t.waitDeadline;
    });
    return next;
}

void idleUntilNextEvent() {
    u64 deadline = nextEventDeadline();
    if (virtualTime && deadline != 0) {
        if (deadline > virtualNowUs) virtualNowUs = deadline;
        return;
    }
    IdlePlan plan = planIdle(kernelNowMicros(), deadline);
    idleStatUs += plan.idleUs;
    if (plan.sleepMs) {
        sleepHostMillis(plan.sleepMs);
    } else if (plan.spin) {
        while (kernelNowMicros() < deadline) pauseHostProcessor();
    }
}

// The current thread goes to the front of its level and the scheduler runs.
void preemptCurrent() {
    if (!schedulerFiber) return;
    current->state = static_cast<u32>(ThreadState::Ready);
    current->readySequence = nextFrontSequence();
    switchToScheduler();
}

} // namespace

u64 kernelNowMicros() {
    if (virtualTime) return virtualNowUs;
    return testClock ? testClock() : nowMicros();
}

s64 nextBackSequence() { return ++backCounter; }

s64 nextFrontSequence() { return --frontCounter; }

void makeReadyAtBack(Thread& thread) {
    thread.state = static_cast<u32>(ThreadState::Ready);
    thread.readySequence = nextBackSequence();
}

void queueFiberDeletion(Fiber* fiber) {
    if (fiber) fibersToDelete.push_back(fiber);
}

void retireThread(std::unique_ptr<Thread> thread) {
    if (thread.get() == current) {
        retiredCurrent = std::move(thread);
        return;
    }
    releaseThreadResources(*thread);
}

IdlePlan planIdle(u64 now, u64 nextDeadline) {
    IdlePlan plan;
    if (nextDeadline == 0) {
        plan.sleepMs = 1;
        return plan;
    }
    if (nextDeadline <= now) return plan;
    u64 distance = nextDeadline - now;
    plan.idleUs = distance;
    if (distance > kSpinWindowUs) {
        plan.sleepMs = static_cast<u32>((distance - kWakeEarlyUs) / 1000);
    } else {
        plan.spin = true;
    }
    return plan;
}

Thread* currentThread() { return current; }

u32 currentThreadId() { return current ? current->uid : 0; }

void requestReschedule() { rescheduleRequest = true; }

bool rescheduleRequested() { return rescheduleRequest; }

void preemptionPoint() {
    if (!current) return;
    if (!preemptionDisabled() && interruptsEnabled() && !timers.empty() &&
        kernelNowMicros() >= earliestTimerDeadline() + kTimerPreemptSlackUs) {
        rescheduleRequest = false;
        preemptCurrent();
        return;
    }
    if (!rescheduleRequest) return;
    rescheduleRequest = false;
    Thread* next = pickNextThread();
    if (next && next->currentPriority < current->currentPriority) preemptCurrent();
}

void initFibers() {
    schedulerFiber = convertThreadToFiber();
    if (!schedulerFiber) fatal("ConvertThreadToFiber failed");
    raiseHostTimerResolution();
    setInterruptStackTop(kInterruptStackTop);
}

void switchToScheduler() {
    if (!schedulerFiber) fatal("switch to the scheduler before the fibers exist");
    switchToFiber(schedulerFiber);
}

void runThreadFiber(Thread& thread) {
    current = &thread;
    thread.state = static_cast<u32>(ThreadState::Running);
    u64 start = kernelNowMicros();
    switchToFiber(thread.fiber);
    current = nullptr;
    if (retiredCurrent.get() == &thread) {
        // Erased while it ran: now that it has switched away for good, nothing stands on its
        // stack or fiber any more.
        releaseThreadResources(thread);
        retiredCurrent.reset();
        return;
    }
    thread.runTimeUs += kernelNowMicros() - start;
    if (thread.state == static_cast<u32>(ThreadState::Running)) makeReadyAtBack(thread);
}

int runScheduler() {
    u64 nextDump = 0;
    if (std::getenv("KT2_THREAD_DUMP")) nextDump = kernelNowMicros() + kDumpIntervalUs;
    while (!exitFlag) {
        if (nextDump != 0 && kernelNowMicros() >= nextDump) {
            dumpThreads("periodic");
            nextDump += kDumpIntervalUs;
        }
        u64 timersStart = kernelNowMicros();
        runTimers(timersStart);
        timerStatUs += kernelNowMicros() - timersStart;
        deleteQueuedFibers();
        if (Thread* next = pickNextThread()) {
            runThreadFiber(*next);
            continue;
        }
        idleUntilNextEvent();
    }
    return exitCode;
}

Thread* pickNextThread() {
    Thread* best = nullptr;
    forEachThread([&](Thread& t) {
        if (t.state != static_cast<u32>(ThreadState::Ready)) return;
        if (!best || t.currentPriority < best->currentPriority ||
            (t.currentPriority == best->currentPriority && t.readySequence < best->readySequence)) {
            best = &t;
        }
    });
    return best;
}

void addPeriodicTimer(u64 periodUs, std::function<void(u64 nowUs)> tick) {
    timers.push_back({periodUs, kernelNowMicros() + periodUs, std::move(tick)});
}

void runTimers(u64 nowUs) {
    // By index: a tick may add a timer.
    for (size_t i = 0; i < timers.size(); ++i) {
        PeriodicTimer& t = timers[i];
        if (t.deadlineUs > nowUs) continue;
        t.tick(nowUs);
        t.deadlineUs += t.periodUs;
        // More than five periods behind: give up catching up.
        if (nowUs > t.deadlineUs && nowUs - t.deadlineUs > 4 * t.periodUs) {
            t.deadlineUs = nowUs + t.periodUs;
        }
    }
    forEachThread([&](Thread& t) {
        if (t.state != static_cast<u32>(ThreadState::Waiting) || t.waitDeadline == 0 ||
            t.waitDeadline > nowUs) {
            return;
        }
        t.wake(t.waitType == static_cast<u32>(WaitType::Delay)
                   ? 0
                   : static_cast<s32>(kErrorWaitTimeout));
    });
}

void requestExit(int code) {
    exitFlag = true;
    exitCode = code;
}

bool exitRequested() { return exitFlag; }

void dumpThreads(const char* reason) {
    logMessage(kLogInfo, "THREAD",
               "---- thread dump (%s): scheduler timers %llums, idle %llums ----", reason,
               static_cast<unsigned long long>(timerStatUs / 1000),
               static_cast<unsigned long long>(idleStatUs / 1000));
    timerStatUs = 0;
    idleStatUs = 0;
    u64 now = kernelNowMicros();
    forEachThread([&](Thread& t) {
        long long timeout = t.waitDeadline == 0 ? -1
                                                : static_cast<long long>(t.waitDeadline) -
                                                      static_cast<long long>(now);
        logMessage(kLogInfo, "THREAD",
                   "%3x %-24s prio=%02x %-9s wait=%u id=%x cb=%d timeout=%lldus entry=%08x | ran "
                   "%llums, %llu calls, last %s ra=%08x",
                   t.uid, t.name.c_str(), t.currentPriority, threadStateName(t.state), t.waitType,
                   t.waitId, t.waitCallbacks ? 1 : 0, timeout, t.entry,
                   static_cast<unsigned long long>(t.runTimeUs / 1000),
                   static_cast<unsigned long long>(t.hleCalls), t.lastHleName ? t.lastHleName : "-",
                   t.lastHleRa);
        t.runTimeUs = 0;
        t.hleCalls = 0;
    });
}

void resetKernelForTesting() {
    current = nullptr;
    retiredCurrent.reset();
    resetObjectTable();
    deleteQueuedFibers();
    resetBlockMap();
    resetModuleRegistry();
    resetSystemServicesForTesting();
    resetInterrupts();
    timers.clear();
    backCounter = 0;
    frontCounter = 0;
    rescheduleRequest = false;
    exitFlag = false;
    exitCode = 0;
    timerStatUs = 0;
    idleStatUs = 0;
    noPreempt = -1;
}

void setKernelClockForTesting(u64 (*clock)()) { testClock = clock; }

void setVirtualTimeForTesting(bool on) {
    virtualTime = on;
    virtualNowUs = 1000000;
}

void setCurrentThreadForTesting(Thread* thread) { current = thread; }

} // namespace kt2rt::kernel

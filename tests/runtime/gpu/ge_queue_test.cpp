// The list queue and the sceGe_user rows: slot states, errors, syncs on guest threads, GE
// handler calls with their deferral and nesting, contexts and the list trace.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ge_fixture.h"
#include "runtime/gpu/frame_counter.h"
#include "runtime/kernel/interrupts.h"
#include "support/child_process.h"

namespace {

namespace g = kt2rt::gpu;
namespace k = kt2rt::kernel;
using namespace kt2test;

constexpr u32 kList = 0x08900000;
// Just 0x100 after kList, so tests that lay out 64 lists 0x10 apart run over it and place their
// extra lists at 0x08910000 and beyond.
constexpr u32 kList2 = 0x08900100;
// An id is the slot index XORed with this value, so slot 5 has the id 0x35000005.
constexpr u32 kId0 = 0x35000000;
constexpr u32 kCallbackRecord = 0x08A80000;
constexpr u32 kScratch = 0x08A90000;

class GeQueue : public GeTest {
protected:
    // A complete list: NOP, FINISH value, END.
    static u32 completeList(u32 address, u32 value = 0) {
        // The value is the argument of FINISH, which a finish handler receives in a0.
        put(address, {0, cmd(0x0F, value), kEnd});
        return address;
    }
    // Registers a callback slot with the given handler bodies; returns its id.
    u32 addCallback(GuestBody onSignal, GuestBody onFinish, u32 gp = 0) {
        u32 signalFn = onSignal ? guestFunction(std::move(onSignal)) : 0;
        u32 finishFn = onFinish ? guestFunction(std::move(onFinish)) : 0;
        // The record is signal function, signal argument, finish function, finish argument. A null
        // body is stored as function 0, and the two arguments reach their handlers in a1.
        put(kCallbackRecord, {signalFn, 0x51, finishFn, 0xF1});
        return ge(kSetCallback, {kCallbackRecord}, gp);
    }
    // Reads the slot directly, since a drawSync(0) would free done slots and so change what is
    // being checked.
    static s32 slotState(u32 id) { return g::displayListSlot(int(id ^ kId0)).state; }
};

TEST_F(GeQueue, RowErrorsAndStates) {
    // A complete list is done when its enqueue returns; drawSync(0) frees it.
    u32 id = enqueue(completeList(kList));
    EXPECT_EQ(id, kId0);
    EXPECT_EQ(slotState(id), g::kListDone);
    EXPECT_EQ(ge(kListSync, {id, 1}), 0u);
    EXPECT_EQ(ge(kDrawSync, {1}), 0u);
    EXPECT_EQ(ge(kDrawSync, {0}), 0u);
    EXPECT_EQ(slotState(id), g::kListFree);
    // A freed slot makes its id unknown, where the done list above still answered 0.
    EXPECT_EQ(ge(kListSync, {id, 1}), g::kGeErrorNotFound);

    struct Row {
        const char* name;
        u32 nid;
        std::vector<u32> args;
        u32 result;
    };
    // No list is alive while these run. The boundary rows miss by little: id index 64 is the first
    // past the slots, the projection needs 64 bytes where 16 are left before 0x0A000000, and the
    // callback record needs 16 where 8 are left. The order matters for the two address translation
    // rows: each returns the previous setting, so the second one gets the 0x200 set by the first.
    const Row rows[] = {
        {"misaligned list", kListEnQueue, {kList + 2, 0, 0, 0}, g::kGeErrorInvalidPointer},
        {"misaligned stall", kListEnQueue, {kList, kList + 1, 0, 0}, g::kGeErrorInvalidPointer},
        {"list outside memory", kListEnQueue, {0x0A000000, 0, 0, 0}, g::kGeErrorInvalidPointer},
        {"list sync of an id past the slots", kListSync, {kId0 ^ 64, 1}, g::kGeErrorNotFound},
        {"list sync mode 2", kListSync, {kId0, 2}, g::kGeErrorInvalidMode},
        {"draw sync mode 2", kDrawSync, {2}, g::kGeErrorInvalidMode},
        {"break mode 2", kBreak, {2}, g::kGeErrorInvalidMode},
        {"break without a list", kBreak, {0}, g::kGeErrorAlreadyState},
        {"continue without a list", kContinue, {}, 0},
        {"stall update of a free slot", kListUpdateStallAddr, {kId0, kList}, g::kGeErrorNotFound},
        {"stall update past the slots", kListUpdateStallAddr, {0, kList}, g::kGeErrorNotFound},
        {"unset callback 20", kUnsetCallback, {20}, 0},
        {"command 256", kGetCmd, {256}, g::kGeErrorInvalidIndex},
        {"matrix 12", kGetMtx, {12, kScratch}, g::kGeErrorInvalidIndex},
        {"matrix to a bad address", kGetMtx, {8, 0x0A000000}, g::kGeErrorInvalidPointer},
        {"projection ending past RAM", kGetMtx, {10, 0x09FFFFF0}, g::kGeErrorInvalidPointer},
        {"save context to a bad address", kSaveContext, {0x0A000000}, 0xFFFFFFFF},
        {"restore context running past RAM", kRestoreContext, {0x09FFFF00}, 0xFFFFFFFF},
        {"callback record running past RAM", kSetCallback, {0x09FFFFF8}, g::kGeErrorInvalidPointer},
        {"EDRAM address", kEdramGetAddr, {}, 0x04000000},
        {"EDRAM size", kEdramGetSize, {}, 0x00200000},
        {"address translation", kEdramSetAddrTranslation, {0x200}, 0x400},
        {"address translation again", kEdramSetAddrTranslation, {0x400}, 0x200},
    };
    for (const Row& r : rows) {
        PspContext c{};
        // The arguments are stored in a vector, which ge() does not take, so the registers are
        // filled here in the same way.
        for (size_t i = 0; i < r.args.size(); ++i) c.r[4 + i] = r.args[i];
        const kt2rt::HleFunction* row = kt2rt::findHleFunction("sceGe_user", r.nid);
        ASSERT_NE(row, nullptr) << r.name;
        row->handler(&c);
        EXPECT_EQ(c.r[2], r.result) << r.name;
    }
    // sceGeUnsetCallback and rejected enqueues claimed no slot.
    for (int i = 0; i < g::kListSlots; ++i)
        EXPECT_EQ(g::displayListSlot(i).state, g::kListFree) << i;
}

TEST_F(GeQueue, AStalledListWaitsForItsStallUpdate) {
    // end is the address after the last word; used as a stall address it lets the whole list run.
    u32 end = put(kList, {mark(1), mark(2), kFinish, kEnd});
    // With the stall at the list's own start no command runs, yet the slot counts as running and
    // the syncs below answer 3.
    u32 id = enqueue(kList, kList);
    EXPECT_EQ(slotState(id), g::kListRunning);
    EXPECT_EQ(ge(kDrawSync, {1}), 3u);
    EXPECT_EQ(ge(kListSync, {id, 1}), 3u);
    // The same start again while unfinished, and a head enqueue while a list runs.
    EXPECT_EQ(enqueue(kList), g::kGeErrorBusy);
    EXPECT_EQ(ge(kListEnQueueHead, {completeList(kList2), 0, 0xFFFFFFFF, 0}),
              g::kGeErrorHeadNotPaused);
    // Moving the stall by one word lets exactly one command run, mark(1).
    EXPECT_EQ(ge(kListUpdateStallAddr, {id, kList + 4}), 0u);
    EXPECT_EQ(marks(), (std::vector<u32>{1}));
    EXPECT_EQ(ge(kListSync, {id, 1}), 3u);
    EXPECT_EQ(ge(kListUpdateStallAddr, {id, end}), 0u);
    EXPECT_EQ(marks(), (std::vector<u32>{1, 2}));
    EXPECT_EQ(ge(kListSync, {id, 1}), 0u);
    // A done list still holds its slot, so the error is a wrong state and not an unknown id.
    EXPECT_EQ(ge(kListUpdateStallAddr, {id, end}), g::kGeErrorAlreadyState);
    // Done, so the address may be queued again.
    EXPECT_EQ(enqueue(kList) & 0xFF000000, kId0);
    // The busy enqueue and the refused head enqueue are not counted: just the first list and its
    // repeat.
    EXPECT_EQ(g::gpuStats.lists, 2u);
    EXPECT_EQ(g::gpuStats.done, 2u);
}

TEST_F(GeQueue, SixtyFourSlotsThenDoneSlotsAreReused) {
    for (u32 i = 0; i < 64; ++i) {
        // A list takes three words, 12 bytes, so steps of 0x10 keep the lists apart.
        u32 at = kList + 0x10 * i;
        completeList(at);
        EXPECT_EQ(enqueue(at, at), kId0 ^ i) << i; // each stalls at its start
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(enqueue(completeList(0x08910000)), g::kGeErrorNoSlot);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no free display list slot"),
              std::string::npos);
    // The front list finishes and the next one starts (and stalls).
    EXPECT_EQ(ge(kListUpdateStallAddr, {kId0, 0}), 0u);
    EXPECT_EQ(slotState(kId0), g::kListDone);
    EXPECT_EQ(slotState(kId0 ^ 1), g::kListRunning);
    // No drawSync has freed slot 0; being done is enough for reuse. An id kept after its list is
    // done can therefore come to name another list.
    EXPECT_EQ(enqueue(0x08910000), kId0);
}

TEST_F(GeQueue, AFailedHeadEnqueueLeavesDoneSlotsAlone) {
    // These lists finish inside their enqueue and leave 63 done slots. The stalled list below
    // takes the last one, so a further list would have to reuse a done slot.
    for (u32 i = 0; i < 63; ++i) enqueue(completeList(kList + 0x10 * i));
    u32 stalled = 0x08910000;
    u32 id = enqueue(completeList(stalled), stalled);
    EXPECT_EQ(id, kId0 ^ 63);
    EXPECT_EQ(ge(kListEnQueueHead, {completeList(0x08920000), 0, 0xFFFFFFFF, 0}),
              g::kGeErrorHeadNotPaused);
    // The refusal must come before a slot is claimed, or one of these would no longer be done.
    for (int i = 0; i < 63; ++i) EXPECT_EQ(g::displayListSlot(i).state, g::kListDone) << i;
}

TEST_F(GeQueue, AHeadListWaitsPausedUntilContinue) {
    put(kList, {mark(1), kFinish, kEnd});
    put(kList2, {mark(2), kFinish, kEnd});
    // A head list enters paused even when the queue is empty, so nothing runs until Continue.
    u32 head = ge(kListEnQueueHead, {kList, 0, 0xFFFFFFFF, 0});
    EXPECT_EQ(head, kId0);
    u32 behind = enqueue(kList2);
    EXPECT_TRUE(marks().empty());
    EXPECT_EQ(ge(kListSync, {head, 1}), 4u);
    // 1 means queued: this list is ready but cannot pass the paused one at the front, which
    // answers 4.
    EXPECT_EQ(ge(kListSync, {behind, 1}), 1u);
    // Continue runs the head list to its end and then the one behind it, both before it returns.
    EXPECT_EQ(ge(kContinue), 0u);
    EXPECT_EQ(marks(), (std::vector<u32>{1, 2}));
    EXPECT_EQ(ge(kListSync, {behind, 1}), 0u);
}

TEST_F(GeQueue, BreakAndContinue) {
    u32 end = put(kList, {mark(1), kFinish, kEnd});
    u32 id = enqueue(kList, kList);
    EXPECT_EQ(ge(kContinue), g::kGeErrorAlreadyState); // running
    // Break with mode 0 returns the id of the list it paused; mode 1 further down returns 0.
    EXPECT_EQ(ge(kBreak, {0}), id);
    EXPECT_EQ(slotState(id), g::kListPaused);
    EXPECT_EQ(g::displayListSlot(0).broken, 1);
    EXPECT_EQ(ge(kListSync, {id, 1}), 4u);
    EXPECT_EQ(ge(kBreak, {0}), g::kGeErrorAlreadyState); // already paused
    // A paused list does not run on a stall update.
    EXPECT_EQ(ge(kListUpdateStallAddr, {id, end}), 0u);
    EXPECT_TRUE(marks().empty());
    // The stall update above was stored although the list was paused, so Continue runs it to the
    // end with no further update.
    EXPECT_EQ(ge(kContinue), 0u);
    EXPECT_EQ(marks(), (std::vector<u32>{1}));
    EXPECT_EQ(slotState(id), g::kListDone);

    // Reset: every slot free, the queue empty.
    u32 again = enqueue(kList, kList);
    EXPECT_EQ(ge(kBreak, {1}), 0u);
    EXPECT_EQ(ge(kListSync, {again, 1}), g::kGeErrorNotFound);
    EXPECT_EQ(g::currentDisplayList(), nullptr);
    // Slot 0 is handed out again because the reset freed it, although its list never finished.
    EXPECT_EQ(enqueue(completeList(kList2)), kId0);
}

TEST_F(GeQueue, ABreakWithInterruptsOffResumesQueued) {
    u32 end = put(kList, {mark(1), kFinish, kEnd});
    u32 id = enqueue(kList, kList);
    // Interrupts are off around the break alone. The list must still accept a stall update and run
    // its one mark when continued, just as after an ordinary break.
    k::setInterruptsEnabled(false);
    EXPECT_EQ(ge(kBreak, {0}), id);
    k::setInterruptsEnabled(true);
    EXPECT_EQ(ge(kListUpdateStallAddr, {id, end}), 0u);
    EXPECT_EQ(ge(kContinue), 0u); // deferred resume: queued, then run
    EXPECT_EQ(marks(), (std::vector<u32>{1}));
}

TEST_F(GeQueue, CallbackSlotsAreHandedOutInOrder) {
    // A registration without any function still takes one of the 16 slots.
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(addCallback(nullptr, nullptr), i);
    EXPECT_EQ(addCallback(nullptr, nullptr), g::kGeErrorNoSlot);
    ge(kUnsetCallback, {3});
    // All other slots are taken, so the result can come from the released slot alone.
    EXPECT_EQ(addCallback(nullptr, nullptr), 3u);
}

TEST_F(GeQueue, AHandlerWithoutAFunctionIsSkippedAtRegistration) {
    // The record names an address at which no guest function has been registered.
    put(kCallbackRecord, {0x08123400, 1, 0, 0});
    testing::internal::CaptureStderr();
    u32 id = ge(kSetCallback, {kCallbackRecord});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, 0u);
    EXPECT_NE(log.find("callback 0: no function at 08123400, skipped"), std::string::npos) << log;
    // Registration succeeds and claims slot 0, but the function is stored as 0, which a later
    // signal treats as no handler.
    EXPECT_EQ(g::geCallbackSlot(0).signalFunction, 0u);
    // The list's signal then calls nothing (and does not end the process).
    put(kList, {signalWord(1, 7), kEnd, kFinish, kEnd});
    enqueue(kList, 0, id);
    EXPECT_EQ(slotState(kId0), g::kListDone);
}

TEST_F(GeQueue, SignalAndFinishHandlersRunBelowTheInterruptStack) {
    struct Call {
        std::string kind;
        u32 a0, a1, a2, sp, gp;
    };
    std::vector<Call> calls;
    // Builds a handler body that records its arguments, sp and gp. kind is captured by value
    // because the body runs after note has returned.
    auto note = [&calls](const char* kind) {
        return [&calls, kind](PspContext* c) {
            calls.push_back({kind, c->r[4], c->r[5], c->r[6], c->r[29], c->r[28]});
        };
    };
    u32 cb = addCallback(note("signal"), note("finish"));
    // Behaviour 1 calls the signal handler and lets the list go on by itself, so mark(1) runs
    // without a Continue.
    put(kList, {signalWord(1, 0x42), kEnd, mark(1), cmd(0x0F, 0x99), kEnd});
    u32 top = k::interruptStackTop();
    ASSERT_NE(top, 0u);
    // gp and sp are those of the enqueuing caller. The handler must see this gp, since addCallback
    // registered with 0.
    ge(kListEnQueue, {kList, 0, cb, 0}, 0x0888C000, 0x09F00000);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "signal");
    EXPECT_EQ(calls[0].a0, 0x42u);
    EXPECT_EQ(calls[0].a1, 0x51u);
    // a2 is the address after the END that follows the command: SIGNAL and END are two words, so +
    // 8. For the finish it is five words, + 20.
    EXPECT_EQ(calls[0].a2, kList + 8);
    EXPECT_EQ(calls[0].sp, top - 0x8000);
    EXPECT_EQ(calls[0].gp, 0x0888C000u);
    EXPECT_EQ(calls[1].kind, "finish");
    EXPECT_EQ(calls[1].a0, 0x99u);
    EXPECT_EQ(calls[1].a1, 0xF1u);
    EXPECT_EQ(calls[1].a2, kList + 20);
    EXPECT_EQ(marks(), (std::vector<u32>{1}));

    // Called from deep on the interrupt stack, a handler goes below the caller's frames.
    calls.clear();
    put(kList2, {cmd(0x0F, 1), kEnd});
    // The caller's sp is 0x9000 below the top, already past the usual 0x8000. The handler then
    // starts 0x100 under the caller, at 0x9000 + 0x100 = 0x9100.
    ge(kListEnQueue, {kList2, 0, cb, 0}, 0, top - 0x9000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sp, top - 0x9100);

    // A callback id of 16 or more calls nothing.
    calls.clear();
    ge(kDrawSync, {0});
    enqueue(kList2, 0, 16);
    EXPECT_TRUE(calls.empty());
}

TEST_F(GeQueue, FinishAfterAPauseSignalCallsTheSignalHandlerAndPauses) {
    std::vector<u32> signals;
    u32 cb = addCallback([&](PspContext* c) { signals.push_back(c->r[4]); }, nullptr);
    // Behaviour 3 calls nothing at the SIGNAL itself. The next FINISH passes its own argument, 5,
    // to the signal handler and pauses the list, so mark(2) has to wait for Continue.
    put(kList, {signalWord(3, 0), kEnd, mark(1), cmd(0x0F, 5), kEnd, mark(2), kFinish, kEnd});
    u32 id = enqueue(kList, 0, cb);
    EXPECT_EQ(signals, (std::vector<u32>{5}));
    EXPECT_EQ(slotState(id), g::kListPaused);
    EXPECT_EQ(ge(kListSync, {id, 1}), 4u);
    EXPECT_EQ(ge(kContinue), 0u);
    EXPECT_EQ(marks(), (std::vector<u32>{1, 2}));
    EXPECT_EQ(slotState(id), g::kListDone);
}

TEST_F(GeQueue, HandlersWaitWhileInterruptsAreOffAndNestWhenDrained) {
    std::vector<std::string> events;
    u32 top = k::interruptStackTop();
    // The stack grows down, so the depth is top minus sp and a larger number means deeper nesting.
    auto depth = [top](PspContext* c) { return " sp -" + std::to_string(top - c->r[29]); };
    // The deferred signal handler feeds the list, whose finish handler then runs nested in it.
    u32 cb = addCallback(
        [&](PspContext* c) {
            events.push_back("signal " + std::to_string(c->r[4]) + depth(c));
            // A stall address of 0 removes the stall. The list reaches its FINISH inside this
            // call, which is why the finish event is recorded before this handler's "fed".
            ge(kListUpdateStallAddr, {kId0, 0});
            events.push_back("fed");
        },
        [&](PspContext* c) { events.push_back("finish " + std::to_string(c->r[4]) + depth(c)); });
    put(kList, {signalWord(1, 1), kEnd, cmd(0x0F, 10), kEnd});

    k::setInterruptsEnabled(false);
    // The stall lies just after SIGNAL and its END, so the signal is raised but the list cannot
    // finish yet. With interrupts off the handler call is put aside and counted as deferred.
    enqueue(kList, kList + 8, cb);
    EXPECT_EQ(g::gpuStats.deferred, 1u);
    EXPECT_EQ(ge(kDrawSync, {1}), 3u); // nothing drains while interrupts are off
    EXPECT_TRUE(events.empty());
    k::setInterruptsEnabled(true);
    // The poll first runs the deferred handler, which feeds the list to its end, so it already
    // answers 0.
    EXPECT_EQ(ge(kDrawSync, {1}), 0u);
    const std::vector<std::string> expected = {
        "signal 1 sp -32768",  // 32 KB below the top
        "finish 10 sp -49152", // nested: 16 KB lower
        "fed",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(GeQueue, SyncsWaitOnAGuestThreadUntilTheListEnds) {
    u32 end = put(kList, {mark(1), kFinish, kEnd});
    u32 end2 = put(kList2, {mark(2), kFinish, kEnd});
    std::vector<std::string> events;
    // The lower number is the higher priority: the drawer runs first and blocks in listSync before
    // the feeder starts.
    spawn("drawer", 0x20, [&](PspContext*) {
        u32 id = enqueue(kList, kList);
        events.push_back("listSync");
        EXPECT_EQ(ge(kListSync, {id, 0}), 0u);
        events.push_back("list done");
        events.push_back("drawSync");
        EXPECT_EQ(ge(kDrawSync, {0}), 0u);
        events.push_back("all done");
        EXPECT_EQ(slotState(id), g::kListFree);
        k::requestExit(0);
    });
    spawn("feeder", 0x30, [&](PspContext*) {
        events.push_back("feed");
        EXPECT_EQ(ge(kListUpdateStallAddr, {kId0, end}), 0u);
        // The second list is queued and stalled before the delay lets the drawer go on, so the
        // drawer's drawSync finds an unfinished list and has to wait.
        u32 second = enqueue(kList2, kList2);
        k::waitWithTimeout(static_cast<u32>(k::WaitType::Delay), 0, 100, false);
        events.push_back("feed again");
        EXPECT_EQ(ge(kListUpdateStallAddr, {second, end2}), 0u);
    });
    run();
    const std::vector<std::string> expected = {"listSync", "feed",       "list done",
                                               "drawSync", "feed again", "all done"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(marks(), (std::vector<u32>{1, 2}));
}

TEST_F(GeQueue, ASyncFromAHandlerIsRefused) {
    std::vector<u32> results;
    u32 cb = addCallback(
        [&](PspContext*) {
            // Both calls use mode 0, which would block, and an interrupt handler must not block.
            // Each returns an error instead.
            results.push_back(ge(kDrawSync, {0}));
            results.push_back(ge(kListSync, {kId0, 0}));
        },
        nullptr);
    put(kList, {signalWord(1, 0), kEnd, kFinish, kEnd});
    // The enqueue comes from a guest thread, so the refusal is due to running inside a handler and
    // not to the lack of a thread that could wait.
    spawn("t", 0x20, [&](PspContext*) {
        enqueue(kList, 0, cb);
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(results, (std::vector<u32>{g::kGeErrorWaitInHandler, g::kGeErrorWaitInHandler}));
}

TEST_F(GeQueue, ContextsSaveAndRestore) {
    g::GeState& s = g::geState();
    // A register keeps its command number in the top byte; after a reset just that byte is left,
    // as in the 0x12000000 checked below.
    s.registers[0x12] = 0x1200011C;
    // The argument holds the upper 24 bits of a float: 0x3F0000 stands for 0x3F000000, which is
    // 0.5.
    s.registers[0x2D] = 0x2D3F0000; // morph weight 1 = 0.5
    s.worldMatrix[4] = 2.0f;
    s.projectionMatrix[15] = 3.0f;
    // Elements 15 and 95 are the last of their arrays, so a copy that stops short would show.
    s.boneMatrices[95] = -1.0f;
    EXPECT_EQ(ge(kSaveContext, {kScratch}), 0u);
    EXPECT_EQ(readWord(kScratch + 4 * 0x12), 0x1200011Cu);
    EXPECT_EQ(readWord(kScratch + 1616), g::kGeContextMagic);

    g::resetGeState();
    // Cleared so that the dirty bits checked below can come from the restore alone.
    s.dirty = 0;
    EXPECT_EQ(ge(kRestoreContext, {kScratch}), 0u);
    EXPECT_EQ(s.registers[0x12], 0x1200011Cu);
    EXPECT_EQ(s.worldMatrix[4], 2.0f);
    EXPECT_EQ(s.projectionMatrix[15], 3.0f);
    EXPECT_EQ(s.boneMatrices[95], -1.0f);
    // The test never set this weight directly, so the restore must have decoded it from register
    // 0x2D.
    EXPECT_EQ(s.morphWeights[1], 0.5f);
    EXPECT_EQ(s.dirty, g::kDirtyAll);

    // Without the magic word nothing changes.
    writeWord(kScratch + 1616, 0);
    g::resetGeState();
    // The call still returns 0; that the context was ignored shows in the register, which keeps
    // its reset value.
    EXPECT_EQ(ge(kRestoreContext, {kScratch}), 0u);
    EXPECT_EQ(s.registers[0x12], 0x12000000u);

    // getMtx writes the 24-bit forms: 16 words for the projection, 12 for the others.
    std::memset(kt2rt::guestPointer(kScratch), 0xEE, 80);
    EXPECT_EQ(ge(kGetMtx, {10, kScratch}), 0u);
    // After the reset the matrices are identities, and 1.0f, 0x3F800000, shortened to its upper 24
    // bits is 0x3F8000. Byte 60 is word 15, the last diagonal element, and the 0xEE at byte 64
    // proves that the write stopped after 16 words.
    EXPECT_EQ(readWord(kScratch), 0x3F8000u);
    EXPECT_EQ(readWord(kScratch + 60), 0x3F8000u);
    EXPECT_EQ(readWord(kScratch + 64), 0xEEEEEEEEu);
    EXPECT_EQ(ge(kGetMtx, {7, kScratch}), 0u);
    // Word 8 is the last diagonal element of a matrix with three values per row, and word 11 is
    // the last word written.
    EXPECT_EQ(readWord(kScratch + 32), 0x3F8000u);
    EXPECT_EQ(readWord(kScratch + 44), 0u);
    EXPECT_EQ(readWord(kScratch + 60), 0x3F8000u); // projection word 15 is left
}

TEST_F(GeQueue, AListContextBufferKeepsTheStateAcrossTheList) {
    constexpr u32 kOption = 0x08A70000;
    constexpr u32 kContext = 0x08A71000;
    put(kList, {cmd(0x12, 0x123), kFinish, kEnd});
    // The option record is two words: 8 and the address of the context buffer.
    put(kOption, {8, kContext});
    enqueue(kList, 0, 0xFFFFFFFF, kOption);
    EXPECT_EQ(g::geState().registers[0x12], 0x12000000u); // restored at the end
    EXPECT_EQ(readWord(kContext + 1616), g::kGeContextMagic);

    // An option record that ends past RAM, or a buffer without 2 KB behind it, is not used.
    ge(kDrawSync, {0});
    // The record starts in the last word of RAM, so its second word would lie outside. Without a
    // buffer nothing is restored and the list's change to register 0x12 stays.
    put(0x09FFFFFC, {8});
    enqueue(kList, 0, 0xFFFFFFFF, 0x09FFFFFC);
    EXPECT_EQ(g::geState().registers[0x12], 0x12000123u);
    ge(kDrawSync, {0});
    // Clears the 0x123 left by the previous list, which would otherwise make the last check pass
    // by itself.
    g::resetGeState();
    // Only 1 KB is left between this address and the end of RAM at 0x0A000000.
    put(kOption, {8, 0x09FFFC00});
    enqueue(kList, 0, 0xFFFFFFFF, kOption);
    EXPECT_EQ(g::geState().registers[0x12], 0x12000123u);
}

TEST_F(GeQueue, TraceCoversTheListsAskedFor) {
    struct Case {
        const char* lists; // KT2_GE_TRACE_LISTS
        int traced;
    };
    // 0 still traces one list. Three lists are queued in each case, so the limit and not the
    // supply decides the count.
    for (Case c : {Case{"0", 1}, Case{"1", 1}, Case{"2", 2}}) {
        SCOPED_TRACE(c.lists);
        // Starts the list numbering again, so each case can look for list 0.
        g::resetGeQueueForTesting();
        kt3test::setEnvironment("KT2_GE_TRACE_LISTS", c.lists);
        g::frameCounter = 5;
        g::setTraceStartFrame(5);
        testing::internal::CaptureStderr();
        for (u32 i = 0; i < 3; ++i) enqueue(completeList(kList + 0x10 * i));
        std::string log = testing::internal::GetCapturedStderr();
        kt3test::setEnvironment("KT2_GE_TRACE_LISTS", nullptr);
        EXPECT_EQ(countOf(log, "---- list "), c.traced) << log;
        EXPECT_NE(log.find("---- list 0 at frame 5"), std::string::npos) << log;
        EXPECT_NE(log.find("08900004: 0f000000"), std::string::npos) << log;
        // Four lines per traced list: a header and one for each of its three words.
        EXPECT_EQ(countOf(log, "GETRACE"), c.traced * 4) << log;
        ge(kDrawSync, {0});
    }
    // The counter is global, so later tests would otherwise start at frame 5.
    g::frameCounter = 0;
}

} // namespace

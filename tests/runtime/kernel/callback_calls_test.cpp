// The callback and interrupt rows: notification and checks, deletion by type, callbacks during
// sleeps, interrupt suspension and sub-interrupt handlers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "runtime/kernel/interrupts.h"

namespace {

namespace k = kt2rt::kernel;

constexpr u32 kName = 0x08B00000;

class CallbackCalls : public kt2test::LibraryTest {};

TEST_F(CallbackCalls, NotifiedCallbacksRunOnCheckAndDuringACallbackSleep) {
    u32 keep = 0;
    u32 owner = spawn("owner", 0x20, [&](PspContext* c) {
        keep = call(c, "sceKernelCreateCallback",
                        {guestText(kName, "keep"), guestFunction([&](PspContext* cb) {
                             events.push_back("keep " + std::to_string(cb->r[4]) + " " +
                                              hex(cb->r[5]) + " " + hex(cb->r[6]));
                             cb->r[2] = 0;
                         }),
                         0xC0}); 
        u32 once = call(c, "sceKernelCreateCallback",
                        {guestText(kName, "once"), guestFunction([&](PspContext* cb) {
                             events.push_back("once");
                             cb->r[2] = 1; // non-zero: delete me
                         }),
                         0});
        EXPECT_EQ(call(c, "sceKernelCheckCallback"), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {keep, 0xA1}), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {keep, 0xA2}), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {once, 0}), 0u);
        EXPECT_EQ(call(c, "sceKernelNotifyCallback", {0x999, 0}), 0u); // ignored
        EXPECT_EQ(call(c, "sceKernelCheckCallback"), 1u);
        EXPECT_EQ(k::findObject(once), nullptr);
        EXPECT_EQ(call(c, "sceKernelCheckCallback"), 0u);
        events.push_back("sleep");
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

TEST_F(CallbackCalls, DeleteCallbackErasesOnlyCallbacks) {
    u32 sema = call("sceKernelCreateSema", {0, 0, 0, 1});
    u32 thread =
        call("sceKernelCreateThread", {0, guestFunction([](PspContext*) {}), 0x20, 0, 0, 0});
    u32 callback = call("sceKernelCreateCallback", {guestText(kName, "cb"), 0x08A00000, 0});
    for (u32 uid : {sema, thread, 0x999u}) {
        EXPECT_EQ(call("sceKernelDeleteCallback", {uid}), 0x800201a1u) << uid;
    }
    EXPECT_NE(k::findObject(sema), nullptr);
    EXPECT_NE(k::findObject(thread), nullptr);
    EXPECT_EQ(call("sceKernelDeleteCallback", {callback}), 0u);
    EXPECT_EQ(k::findObject(callback), nullptr);
    EXPECT_EQ(call("sceKernelNotifyCallback", {callback, 1}), 0u);
}

TEST_F(CallbackCalls, InterruptsSuspendResumeAndSubInterruptHandlers) {
    EXPECT_EQ(call("sceKernelCpuSuspendIntr"), 1u);
    EXPECT_FALSE(k::interruptsEnabled());
    EXPECT_EQ(call("sceKernelCpuSuspendIntr"), 0u);
    EXPECT_EQ(call("sceKernelCpuResumeIntr", {1}), 0u);
    EXPECT_TRUE(k::interruptsEnabled());
    EXPECT_EQ(call("sceKernelCpuResumeIntrWithSync", {0}), 0u);
    EXPECT_FALSE(k::interruptsEnabled());
    EXPECT_EQ(call("sceKernelCpuResumeIntr", {0x80}), 0u);
    EXPECT_TRUE(k::interruptsEnabled());

    u32 handler = guestFunction([&](PspContext* c) {
        events.push_back("sub " + std::to_string(c->r[4]) + " arg " + hex(c->r[5]) + " " +
                         std::to_string(c->r[6]));
    });
    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 2, handler, 0xAB}), 0u);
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
    EXPECT_EQ(events,
              (std::vector<std::string>{"sub 1 arg cd 8", "sub 2 arg ab 8", "sub 2 arg ab 9"}));
}

} // namespace

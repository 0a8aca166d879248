/*
 * These tests register guest handlers under an interrupt and a sub number, enable them separately,
 * and dispatch directly from the test with no guest thread running. Handlers append to events, so
 * the log shows which ones ran, in what order and with which arguments. Registering alone runs
 * nothing: a handler needs an address and an enable after its latest registration.
 */
#include "runtime/kernel/interrupts.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"

namespace {

namespace k = kt2rt::kernel;

class SubInterrupts : public kt2test::KernelTest {};

TEST_F(SubInterrupts, EnabledHandlersRunInSubOrderOnTheInterruptStack) {
    EXPECT_EQ(k::interruptStackTop(), 0x08100000u);
    auto handler = [this](const char* name) {
        return guestFunction([this, name](PspContext* c) {
            events.push_back(std::string(name) + " " + std::to_string(c->r[4]) + " " +
                             std::to_string(c->r[5]) + " " + std::to_string(c->r[6]));
            EXPECT_EQ(c->r[29], 0x08100000u - 64);
            EXPECT_EQ(c->r[28], 0u);
            EXPECT_EQ(k::currentThread(), nullptr);
            // If this ran the handlers again, lines ending in 99 would appear in events.
            k::dispatchSubInterrupts(30, 99); // nested: does nothing
            c->r[2] = 1;                      // ignored
        });
    };
    u32 h5 = handler("five");
    u32 h2 = handler("two");
    // Sub 5 is registered before sub 2, so the expected order can come only from the sub numbers.
    EXPECT_EQ(k::registerSubIntrHandler(30, 5, h5, 50), 0u);
    EXPECT_EQ(k::registerSubIntrHandler(30, 2, h2, 20), 0u);
    k::registerSubIntrHandler(30, 7, handler("never enabled"), 70);
    k::registerSubIntrHandler(30, 8, 0, 80); // no handler address
    k::registerSubIntrHandler(31, 1, handler("other interrupt"), 10);
    // Sub 7 is left out on purpose, and sub 8 is enabled without an address; neither may add a
    // line.
    for (u32 sub : {5u, 2u, 8u}) k::setSubIntrEnabled(30, sub, true);
    k::setSubIntrEnabled(31, 1, true);
    k::setSubIntrEnabled(30, 9, true); // unknown: ignored
    k::dispatchSubInterrupts(30, 3);
    // Each line reads name, sub number, the argument given at registration, then the value given
    // to the dispatch.
    EXPECT_EQ(events, (std::vector<std::string>{"two 2 20 3", "five 5 50 3"}));

    events.clear();
    k::releaseSubIntrHandler(30, 2);
    k::registerSubIntrHandler(30, 5, h5, 51); // re-registering disables
    k::dispatchSubInterrupts(30, 4);
    EXPECT_TRUE(events.empty());
    k::setSubIntrEnabled(30, 5, true);
    k::dispatchSubInterrupts(30, 4);
    EXPECT_EQ(events, (std::vector<std::string>{"five 5 51 4"}));
}

TEST_F(SubInterrupts, AHandlerMayReleaseHandlersDuringTheDispatch) {
    u32 later = guestFunction([this](PspContext*) { events.push_back("released one ran"); });
    u32 first = guestFunction([this](PspContext*) {
        events.push_back("first");
        k::releaseSubIntrHandler(30, 1); // itself
        // Sub 4 is enabled and still due in this same pass, so its release must count at once,
        // while the walk goes on to sub 6.
        k::releaseSubIntrHandler(30, 4);
    });
    u32 last = guestFunction([this](PspContext*) { events.push_back("last"); });
    k::registerSubIntrHandler(30, 1, first, 0);
    k::registerSubIntrHandler(30, 4, later, 0);
    k::registerSubIntrHandler(30, 6, last, 0);
    for (u32 sub : {1u, 4u, 6u}) k::setSubIntrEnabled(30, sub, true);
    k::dispatchSubInterrupts(30, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"first", "last"}));
    events.clear();
    k::dispatchSubInterrupts(30, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"last"}));
}

} // namespace

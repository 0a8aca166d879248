// Message boxes through their library rows: FIFO delivery, waiting receivers, errors and
// deletion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

namespace k = kt2rt::kernel;

// Sends, polls and receives guest messages by address and checks the words the rows leave in guest
// memory. The first test needs no running thread, because its receives either find a message or
// fail at once. The second starts three receivers from a less urgent sender, so that they are all
// blocked before anything is sent, and reads the outcome from the shared event list.
constexpr u32 kName = 0x08B00000;
constexpr u32 kMessages = 0x08B00500; // 16 bytes apart
constexpr u32 kResult = 0x08B00300;

class MessageBoxes : public kt2test::LibraryTest {
protected:
    u32 createBox() { return call("sceKernelCreateMbx", {guestText(kName, "mbx"), 0, 0}); }
};

TEST_F(MessageBoxes, MessagesArriveInSendingOrderWithTheirLinkCleared) {
    u32 box = createBox();
    for (u32 i = 0; i < 2; ++i) {
        // A non-zero link beforehand shows that the send itself writes the 0 read back below.
        writeWord(kMessages + i * 16, 0xFFFFFFFF);
        EXPECT_EQ(call("sceKernelSendMbx", {box, kMessages + i * 16}), 0u);
        EXPECT_EQ(readWord(kMessages + i * 16), 0u);
    }
    EXPECT_EQ(call("sceKernelPollMbx", {box, kResult}), 0u);
    EXPECT_EQ(readWord(kResult), kMessages);
    EXPECT_EQ(call("sceKernelReceiveMbx", {box, kResult, 0}), 0u);
    EXPECT_EQ(readWord(kResult), kMessages + 16);
    writeWord(kResult, 0x1234);
    EXPECT_EQ(call("sceKernelPollMbx", {box, kResult}), 0x800201b2u);
    // Polling an empty box must leave the result word untouched.
    EXPECT_EQ(readWord(kResult), 0x1234u);
    struct Case {
        const char* row;
        std::vector<u32> args;
        u32 v0;
    };
    // The box is empty by now, so the bad-pointer cases also show that pointers are checked first:
    // polling into 0x20 gives 0x800200d3, not the empty-box error 0x800201b2.
    const Case cases[] = {
        {"sceKernelSendMbx", {0x999, kMessages}, 0x8002019b},
        {"sceKernelSendMbx", {box, 0}, 0x800200d3},
        {"sceKernelSendMbx", {box, 0x09FFFFFE}, 0x800200d3},
        {"sceKernelPollMbx", {0x999, kResult}, 0x8002019b},
        {"sceKernelPollMbx", {box, 0x20}, 0x800200d3},
        {"sceKernelReceiveMbx", {box, kResult, 0x20}, 0x800200d3},
        {"sceKernelDeleteMbx", {0x999}, 0x8002019b},
        {"sceKernelReceiveMbx", {box, kResult, 0}, 0x80020064}, // empty, and nobody to block
    };
    for (const Case& t : cases) {
        PspContext ctx{};
        for (size_t i = 0; i < t.args.size(); ++i) ctx.r[4 + i] = t.args[i];
        EXPECT_EQ(call(&ctx, t.row), t.v0) << t.row << " " << std::hex << t.args[1];
    }
}

// Priorities run 0x22, 0x21, 0x20, so r2 is the most urgent but waits last. Serving by priority
// would give it the first message; serving by age gives r0 offset 0 and r1 offset 0x10, and leaves
// r2 for the deletion.
TEST_F(MessageBoxes, ASendServesTheOldestReceiverAndDeletionWakesTheRest) {
    u32 box = createBox();
    spawn("send", 0x40, [&](PspContext* c) {
        // Each receiver is more urgent than the last and runs into its wait as soon as it starts.
        for (int i = 0; i < 3; ++i) {
            std::string name = "r" + std::to_string(i);
            u32 result = kResult + 4 * static_cast<u32>(i);
            // The body captures by value because name, i and result end with this iteration, while
            // the receiver is still blocked and uses them after it wakes.
            u32 uid =
                k::createThread(name, guestFunction([=, this](PspContext* r) {
                                    const char* row =
                                        i == 1 ? "sceKernelReceiveMbxCB" : "sceKernelReceiveMbx";
                                    u32 v0 = call(r, row, {box, result, 0});
                                    events.push_back(name + ":" + hex(v0) + " got " +
                                                     hex(v0 ? 0 : readWord(result) - kMessages));
                                }),
                                0x22 - i, 0x1000, 0, 0);
            EXPECT_EQ(call(c, "sceKernelStartThread", {uid, 0, 0}), 0u);
        }
        EXPECT_EQ(call(c, "sceKernelSendMbx", {box, kMessages}), 0u);
        EXPECT_EQ(call(c, "sceKernelSendMbx", {box, kMessages + 16}), 0u);
        EXPECT_EQ(call(c, "sceKernelDeleteMbx", {box}), 0u);
        // Gives r2 its turn to record the deletion error before the exit is requested.
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"r0:0 got 0", "r1:0 got 10", "r2:800201b5 got 0"}));
}

} // namespace

// Two guest threads hand work over through a message box and acknowledge it with a semaphore,
// everything through the library rows; their lines come out in one fixed order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

namespace k = kt2rt::kernel;

// One buffer serves all four names in turn; each guestText overwrites the name before it.
constexpr u32 kName = 0x08B00000;
// Message 1 lies at 0x08B00510 with its payload at 0x08B00514; the first four bytes are left for
// the mailbox to link messages.
constexpr u32 kMessages = 0x08B00500; // link word, then the payload; 16 bytes apart
constexpr u32 kReceived = 0x08B00300;

class Handover : public kt2test::LibraryTest {};

TEST_F(Handover, ProducerAndConsumerTakeTurns) {
    spawn("main", 0x10, [&](PspContext* c) {
        // The count starts at 0 with a maximum of 1, so the producer's wait can pass only after
        // the consumer has signalled.
        u32 ack = call(c, "sceKernelCreateSema", {guestText(kName, "ack"), 0, 0, 1});
        u32 box = call(c, "sceKernelCreateMbx", {guestText(kName, "work"), 0, 0});
        u32 consumer =
            call(c, "sceKernelCreateThread",
                 {guestText(kName, "consumer"), guestFunction([=, this](PspContext* t) {
                      for (int i = 0; i < 3; ++i) {
                          EXPECT_EQ(call(t, "sceKernelReceiveMbx", {box, kReceived, 0}), 0u);
                          // Two reads are needed: kReceived holds the address of the message, and
                          // the payload sits 4 bytes into it.
                          events.push_back("consumer got " +
                                           std::to_string(readWord(readWord(kReceived) + 4)));
                          EXPECT_EQ(call(t, "sceKernelSignalSema", {ack, 1}), 0u);
                      }
                  }),
                  0x20, 0x1000, 0, 0});
        u32 producer =
            call(c, "sceKernelCreateThread",
                 {guestText(kName, "producer"), guestFunction([=, this](PspContext* t) {
                      for (u32 i = 1; i <= 3; ++i) {
                          u32 message = kMessages + 16 * i;
                          writeWord(message + 4, i);
                          events.push_back("producer sends " + std::to_string(i));
                          EXPECT_EQ(call(t, "sceKernelSendMbx", {box, message}), 0u);
                          // This wait fixes the order of the lines: the consumer logs its "got"
                          // before it signals, so "saw done" cannot come earlier, nor can the next
                          // send.
                          EXPECT_EQ(call(t, "sceKernelWaitSema", {ack, 1, 0}), 0u);
                          events.push_back("producer saw " + std::to_string(i) + " done");
                      }
                      // The consumer sets no status of its own; its v0 still holds the 0 of its
                      // last signal, which is what main expects from it.
                      t->r[2] = 3; // the exit status
                  }),
                  0x20, 0x1000, 0, 0});
        // Main at 0x10 is more urgent than both threads at 0x20, so neither runs until main waits
        // below. The consumer, started first, is then already waiting when the producer sends.
        EXPECT_EQ(call(c, "sceKernelStartThread", {consumer, 0, 0}), 0u);
        EXPECT_EQ(call(c, "sceKernelStartThread", {producer, 0, 0}), 0u);
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {producer, 0}), 3u);
        EXPECT_EQ(call(c, "sceKernelWaitThreadEnd", {consumer, 0}), 0u);
        events.push_back("main: both ended");
        // Without this request run() would not return to the test.
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events,
              (std::vector<std::string>{"producer sends 1", "consumer got 1", "producer saw 1 done",
                                        "producer sends 2", "consumer got 2", "producer saw 2 done",
                                        "producer sends 3", "consumer got 3", "producer saw 3 done",
                                        "main: both ended"}));
}

} // namespace

// sceIoWaitAsyncCB on a guest thread runs the thread's notified callbacks before it hands over
// the result; sceIoWaitAsync does not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io_calls_nids.h"
#include "runtime/core/hle.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/io/file_io.h"
#include "runtime/io/io_testing.h"
#include "runtime/kernel/callback.h"
#include "runtime/kernel/kernel_fixture.h"
#include "support/iso_writer.h"
#include "support/temp_dir.h"

namespace {

namespace k = kt2rt::kernel;

// Needs both halves: the kernel fixture supplies guest threads, and a one-file disc supplies
// something to read asynchronously.
class IoAsyncOnAThread : public kt2test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        kt2rt::io::resetIoForTesting();
        kt3test::IsoWriter iso;
        iso.addFile("DATA.BIN", "0123456789abcdef");
        iso.build().write(temp_ / "disc.iso");
        ASSERT_TRUE(kt2rt::io::mountDisc(temp_ / "disc.iso"));
    }
    void TearDown() override {
        // The I/O state is reset while temp_ still exists, since members are destroyed after
        // TearDown has returned.
        kt2rt::io::resetIoForTesting();
        KernelTest::TearDown();
    }

    // Calls a function as guest code would: arguments go into registers 4 to 6, and the result is
    // taken from register 2. The NID has to be registered, as the handler is used at once.
    static u32 call(u32 nid, u32 a0, u32 a1, u32 a2 = 0) {
        PspContext c{};
        c.r[4] = a0;
        c.r[5] = a1;
        c.r[6] = a2;
        kt2rt::findHleFunction("IoFileMgrForUser", nid)->handler(&c);
        return c.r[2];
    }

    kt3test::TempDir temp_;
};

// The callback is notified before the first wait. That wait returns with it still pending, so
// "waited 4" comes first; the second wait delivers "callback 7" before its own "waited 4".
TEST_F(IoAsyncOnAThread, OnlyTheCallbackWaitRunsCallbacks) {
    constexpr u32 kPath = 0x09100000;
    constexpr u32 kData = 0x09100100;
    constexpr u32 kResult = 0x09100200;
    kt2rt::writeGuestString(kPath, "disc0:/DATA.BIN", 64);
    u32 callbackFn = guestFunction([&](PspContext* c) {
        events.push_back("callback " + std::to_string(c->r[5]));
        c->r[2] = 0;
    });
    spawn("reader", 0x20, [&](PspContext*) {
        const u32 cb = k::createCallback("io", callbackFn, 0);
        const u32 fd = call(kt2test::kIoOpen, kPath, 1);
        ASSERT_EQ(call(kt2test::kIoReadAsync, fd, kData, 4), 0u);
        // Notified from the thread that owns the callback, so it stays pending until that thread
        // enters a wait that runs callbacks.
        k::notifyCallback(cb, 7);
        EXPECT_EQ(call(kt2test::kIoWaitAsync, fd, kResult), 0u);
        events.push_back("waited " + std::to_string(readWord(kResult)));
        ASSERT_EQ(call(kt2test::kIoReadAsync, fd, kData, 4), 0u);
        EXPECT_EQ(call(kt2test::kIoWaitAsyncCB, fd, kResult), 0u);
        events.push_back("waited " + std::to_string(readWord(kResult)));
        k::requestExit(0);
    });
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"waited 4", "callback 7", "waited 4"}));
}

} // namespace

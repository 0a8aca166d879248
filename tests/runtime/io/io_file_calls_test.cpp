/*
 * Drives the guest file calls through their registered handlers, as a game would, and checks
 * return registers, guest memory, the host folder and the log. Each test starts from the fixture's
 * reset descriptor table, mounted disc and empty memory-stick folder, so exact descriptor numbers
 * can be expected. Within a test the calls share that table and each file's position, so their
 * order matters. Synchronous calls answer in v0; asynchronous ones leave a 64-bit result on the
 * descriptor, which a wait or poll collects once. The last tests cover failing host closes and the
 * limit on open files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "io_calls_nids.h"
#include "io_fixture.h"
#include "runtime/core/log.h"
#include "runtime/io/host_file.h"
#include "runtime/io/install_redirect.h"

namespace {

using namespace kt2test;
using namespace kt2rt::io;

class IoFileCalls : public IoTest {};

TEST_F(IoFileCalls, EveryRowOfTheLibraryIsThere) {
    const struct {
        u32 nid;
        const char* name;
        // clang-format off
    } rows[] = {
        {kIoOpen, "sceIoOpen"}, {kIoClose, "sceIoClose"}, {kIoRead, "sceIoRead"},
        {kIoWrite, "sceIoWrite"}, {kIoLseek, "sceIoLseek"}, {kIoLseek32, "sceIoLseek32"},
        {kIoOpenAsync, "sceIoOpenAsync"}, {kIoReadAsync, "sceIoReadAsync"},
        {kIoWriteAsync, "sceIoWriteAsync"}, {kIoLseekAsync, "sceIoLseekAsync"},
        {kIoCloseAsync, "sceIoCloseAsync"}, {kIoWaitAsync, "sceIoWaitAsync"},
        {kIoWaitAsyncCB, "sceIoWaitAsyncCB"}, {kIoPollAsync, "sceIoPollAsync"},
        {kIoChangeAsyncPriority, "sceIoChangeAsyncPriority"}, {kIoGetstat, "sceIoGetstat"},
        {kIoDopen, "sceIoDopen"}, {kIoDread, "sceIoDread"}, {kIoDclose, "sceIoDclose"},
        {kIoRemove, "sceIoRemove"}, {kIoMkdir, "sceIoMkdir"}, {kIoRmdir, "sceIoRmdir"},
        {kIoRename, "sceIoRename"}, {kIoChdir, "sceIoChdir"}, {kIoDevctl, "sceIoDevctl"},
        {kIoIoctl, "sceIoIoctl"}, {kIoChstat, "sceIoChstat"},
    };
    // clang-format on
    // The registered rows are exactly these: none missing, none unlisted.
    std::map<u32, std::string> expected, registered;
    for (const auto& row : rows) expected[row.nid] = row.name;
    // Modules form a linked list. The walk goes on after a match, so rows spread over several
    // modules of the same name would all be gathered.
    for (const kt2rt::HleModule* m = kt2rt::hleModules(); m; m = m->next) {
        if (std::strcmp(m->name, "IoFileMgrForUser") != 0) continue;
        for (size_t i = 0; i < m->count; ++i)
            registered[m->functions[i].nid] = m->functions[i].name;
    }
    // Comparing whole maps catches a missing row, an extra row and a wrong name under a right
    // number in one check.
    EXPECT_EQ(registered, expected);
    // Nothing has been opened in this test, so 3 names no file, yet both rows still answer 0.
    for (u32 nid : {kIoChangeAsyncPriority, kIoChstat}) EXPECT_EQ(io(nid, {3, 0}), 0);
    EXPECT_EQ(io(kIoIoctl, {77, 0x1234}), 0); // the descriptor is not checked
}

TEST_F(IoFileCalls, OpenReadWriteCloseThroughTheRows) {
    // Descriptors start at 3 after a reset, which is why the calls below can use the literal 3.
    const s64 fd = io(kIoOpen, {guestText("disc0:/PSP_GAME/PARAM.SFO"), 1, 0777});
    ASSERT_EQ(fd, 3);
    // Asking for 1000 bytes of a 300-byte file gives a short read with the true count, not an
    // error.
    EXPECT_EQ(io(kIoRead, {3, kBuffer, 1000}), 300);
    EXPECT_EQ(guestBytes(kBuffer, 300), discFile("PSP_GAME/PARAM.SFO"));
    // The descriptor is valid but belongs to a disc file, so the write is refused as invalid
    // rather than as a bad descriptor.
    EXPECT_EQ(io(kIoWrite, {3, kBuffer, 4}), ioError(kErrInvalid));
    EXPECT_EQ(io(kIoClose, {3}), 0);
    EXPECT_EQ(io(kIoClose, {3}), ioError(kErrBadDescriptor));
    EXPECT_EQ(io(kIoRead, {3, kBuffer, 4}), ioError(kErrBadDescriptor));

    // Paths are read with a 1024-byte limit.
    const std::string longPath = "ms0:/" + std::string(1019, 'a') + "/tail";
    testing::internal::CaptureStderr();
    EXPECT_EQ(io(kIoOpen, {guestText(longPath), kOpenWrite | kOpenCreate, 0}),
              ioError(kErrNotFound));
    const std::string log = testing::internal::GetCapturedStderr();
    // "ms0:/" and the 1019 letters make exactly 1024 characters, so "/tail" is cut off. The
    // newline in the searched text proves it: had the tail survived, it would stand between the
    // last letter and the line's end.
    EXPECT_NE(log.find("host open refused: ms0:/" + std::string(1019, 'a') + "\n"),
              std::string::npos);
}

// A path lies in one region: one between regions, or one that runs off the end of the scratchpad,
// is a bad pointer for every row that takes a path.
TEST_F(IoFileCalls, PathsOutsideGuestMemoryAreBadAddresses) {
    // This is the first address past main RAM. A complete path, its terminator included (25 + 1
    // bytes), is stored there, so a refusal can only come from the address check and not from
    // unreadable text.
    const u32 gap = 0x0A000000;
    std::memcpy(kt2rt::guestPointer(gap), "disc0:/PSP_GAME/PARAM.SFO", 26);
    // The five characters fill 0x13FFB to 0x13FFF, the last bytes of the scratchpad, leaving no
    // room for a terminator. The start address is valid; only the text's length takes it out of
    // the region.
    const u32 offTheEnd = 0x00014000 - 5;
    std::memcpy(kt2rt::guestPointer(offTheEnd), "ms0:/", 5);
    const u32 good = guestText("ms0:/PSP");
    for (const u32 path : {gap, offTheEnd}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(io(kIoOpen, {path, 1, 0}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoGetstat, {path, kBuffer}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoDopen, {path}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoRemove, {path}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoMkdir, {path, 0777}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoRmdir, {path}), ioError(kErrBadAddress));
        // The first path is valid, so this shows that the second argument is checked as well.
        EXPECT_EQ(io(kIoRename, {good, path}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoChdir, {path}), ioError(kErrBadAddress));
        EXPECT_EQ(io(kIoDevctl, {path, 0x02425818, 0, 0, 0, 0}), ioError(kErrBadAddress));
    }
    // Guest memory outlasts this body, so the planted text is wiped.
    std::memset(kt2rt::guestPointer(gap), 0, 26);
}

TEST_F(IoFileCalls, SeeksTakeA64BitOffsetInA2A3AndWhenceInT0) {
    const s64 fd = io(kIoOpen, {guestText("disc0:/PSP_GAME/SYSDIR/EBOOT.BIN"), 1, 0});
    ASSERT_GE(fd, 3);
    const u32 f = static_cast<u32>(fd);
    struct Case {
        u32 nid;
        std::initializer_list<u32> args;
        u32 v0;
        u32 v1; // sceIoLseek only
        u64 position;
    };
    // The cases run in order on one descriptor, and each starts where the last left the position.
    // The offset's low word comes before its high word: 0x10, 0x1 is 0x100000010. From the end of
    // the 4096-byte file, -4 gives 4092. A seek to before the start (-1 from the start, or 8 - 16
    // = -8) fails and leaves the position alone.
    const Case cases[] = {
        {kIoLseek, {f, 0, 100, 0, 1}, 100, 0, 100},
        {kIoLseek, {f, 0, 0x10, 0x1, 0}, 0x10, 0x1, 0x100000010},
        {kIoLseek, {f, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0}, kErrInvalid, 0xFFFFFFFF, 0x100000010},
        {kIoLseek, {f, 0, 0xFFFFFFFC, 0xFFFFFFFF, 2}, 4092, 0, 4092},
        {kIoLseek32, {f, 0xFFFFFFFC, 2}, 4092, 0, 4092},
        {kIoLseek32, {f, 8, 0}, 8, 0, 8},
        {kIoLseek32, {f, 0xFFFFFFF0, 1}, kErrInvalid, 0, 8},
    };
    for (const Case& c : cases) {
        const PspContext ctx = callIo(c.nid, c.args);
        EXPECT_EQ(ctx.r[2], c.v0);
        // The 64-bit seek returns its high half in v1, so a failure must fill v1 with the sign,
        // 0xFFFFFFFF. The 32-bit seek has no such half to check.
        if (c.nid == kIoLseek) {
            EXPECT_EQ(ctx.r[3], c.v1);
        }
        EXPECT_EQ(findFile(f)->position, c.position);
    }
}

TEST_F(IoFileCalls, AsynchronousResultsWaitOnTheDescriptor) {
    constexpr u32 kResult = kBuffer + 0x800;
    auto waitResult = [&](u32 nid, u32 fd, s64 expectedV0, s64 expected) {
        // The filler makes a call that returns 0 without storing a result fail the comparison,
        // instead of passing on bytes left by an earlier wait.
        std::memset(kt2rt::guestPointer(kResult), 0xAB, 8);
        EXPECT_EQ(io(nid, {fd, kResult}), expectedV0) << fd;
        if (expectedV0 == 0) {
            EXPECT_EQ(readS64(kResult), expected) << fd;
        }
    };

    // A failed open still gives a descriptor; the error comes with the wait, once.
    const s64 missing = io(kIoOpenAsync, {guestText("disc0:/NOPE.BIN"), 1, 0});
    EXPECT_EQ(missing, 3);
    waitResult(kIoWaitAsync, 3, 0, ioError(kErrNotFound));
    waitResult(kIoWaitAsync, 3, ioError(kErrNoAsyncResult), 0);
    // Collecting the error does not free the descriptor; it still needs its own close.
    EXPECT_EQ(io(kIoClose, {3}), 0);

    const s64 fd = io(kIoOpenAsync, {guestText("disc0:/PSP_GAME/ICON0.PNG"), 1, 0});
    // Number 3 is free again, but the next open gets 4: a closed number is not handed out again
    // straight away.
    ASSERT_EQ(fd, 4);
    // The result of an asynchronous open is the descriptor itself.
    waitResult(kIoPollAsync, 4, 0, 4);
    EXPECT_EQ(io(kIoReadAsync, {4, kBuffer, 16}), 0);
    waitResult(kIoPollAsync, 4, 0, 16);
    EXPECT_EQ(guestBytes(kBuffer, 16), discFile("PSP_GAME/ICON0.PNG").substr(0, 16));
    // Starting the write succeeds even on a disc file; the refusal arrives as the result of the
    // wait.
    EXPECT_EQ(io(kIoWriteAsync, {4, kBuffer, 16}), 0);
    waitResult(kIoWaitAsyncCB, 4, 0, ioError(kErrInvalid));
    EXPECT_EQ(io(kIoLseekAsync, {4, 0, 0x20, 1, 2}), 0); // 0x100000020 from the end
    // The sum is 4294972328, which does not fit in 32 bits, so this also proves that the result is
    // stored in full.
    waitResult(kIoWaitAsync, 4, 0, 5000 + 0x100000020);
    // No result address: the result is only collected.
    EXPECT_EQ(io(kIoReadAsync, {4, kBuffer, 16}), 0);
    EXPECT_EQ(io(kIoWaitAsync, {4, 0}), 0);
    EXPECT_EQ(io(kIoWaitAsync, {4, 0}), ioError(kErrNoAsyncResult));

    // An asynchronous close keeps the descriptor until its result is collected.
    EXPECT_EQ(io(kIoCloseAsync, {4}), 0);
    EXPECT_EQ(findFile(4)->path, "<closing>");
    // While closing, the descriptor still exists, so a read gives 0 bytes rather than a
    // bad-descriptor error.
    EXPECT_EQ(io(kIoRead, {4, kBuffer, 16}), 0);
    waitResult(kIoWaitAsync, 4, 0, 0);
    EXPECT_EQ(findFile(4), nullptr);
    waitResult(kIoWaitAsync, 4, ioError(kErrBadDescriptor), 0);

    // With no descriptor to hold a result, the error comes back at once from the starting call.
    for (u32 nid : {kIoReadAsync, kIoWriteAsync, kIoLseekAsync, kIoCloseAsync}) {
        EXPECT_EQ(io(nid, {99, kBuffer, 16, 0, 0}), ioError(kErrBadDescriptor));
    }
    EXPECT_EQ(io(kIoPollAsync, {99, kResult}), ioError(kErrBadDescriptor));

    // A result address outside guest memory keeps the result waiting.
    const s64 again = io(kIoOpenAsync, {guestText("disc0:/PSP_GAME/ICON0.PNG"), 1, 0});
    EXPECT_EQ(again, 5);
    // Had the failed wait used up the result, the wait below would find nothing to collect.
    EXPECT_EQ(io(kIoWaitAsync, {5, 0x01000000}), ioError(kErrBadAddress));
    waitResult(kIoWaitAsync, 5, 0, 5);
}

TEST_F(IoFileCalls, AsynchronousWritesReachTheMemoryStick) {
    const s64 fd = io(kIoOpenAsync, {guestText("ms0:/log.txt"), kOpenWrite | kOpenCreate, 0});
    ASSERT_GE(fd, 3);
    const u32 f = static_cast<u32>(fd);
    EXPECT_EQ(io(kIoWaitAsync, {f, 0}), 0);
    putGuestBytes(kBuffer, "async");
    EXPECT_EQ(io(kIoWriteAsync, {f, kBuffer, 5}), 0);
    EXPECT_EQ(io(kIoWaitAsync, {f, kBuffer + 0x100}), 0);
    EXPECT_EQ(readS64(kBuffer + 0x100), 5);
    EXPECT_EQ(io(kIoCloseAsync, {f}), 0);
    // The file is read before the close is waited for, so the bytes must already be on the host.
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "log.txt"), "async"); // closed at once
    EXPECT_EQ(io(kIoWaitAsync, {f, 0}), 0);
}

// A write the host delayed and could not make fails at the close; the game hears it there, from
// either close, and the descriptor is gone all the same.
TEST_F(IoFileCalls, AFailedHostCloseIsTheFailedWriteItReports) {
    putGuestBytes(kBuffer, "data");
    for (u32 close : {kIoClose, kIoCloseAsync}) {
        SCOPED_TRACE(close == kIoClose ? "sceIoClose" : "sceIoCloseAsync");
        const s64 fd = io(kIoOpen, {guestText("ms0:/save.bin"), kOpenWrite | kOpenCreate, 0});
        ASSERT_GE(fd, 3);
        const u32 f = static_cast<u32>(fd);
        EXPECT_EQ(io(kIoWrite, {f, kBuffer, 4}), 4);
        // Set only after the write has reported all 4 bytes, so the close is the first call able
        // to report the loss.
        failNextHostCloseForTesting();
        if (close == kIoClose) {
            EXPECT_EQ(io(kIoClose, {f}), ioError(kErrIo));
        } else {
            // The asynchronous close itself returns 0; the error is the 64-bit result,
            // sign-extended to match the negative code.
            EXPECT_EQ(io(kIoCloseAsync, {f}), 0);
            EXPECT_EQ(io(kIoWaitAsync, {f, kBuffer + 0x100}), 0);
            EXPECT_EQ(readS64(kBuffer + 0x100), ioError(kErrIo));
        }
        EXPECT_EQ(io(kIoClose, {f}), ioError(kErrBadDescriptor));
    }
}

// A game that opens files and never closes them fills its own descriptor table, not the
// host's: past the cap its opens fail with "too many open files" (logged once), and the rest of
// the process (a save here) still gets host descriptors.
TEST_F(IoFileCalls, AGameThatNeverClosesRunsOutOfItsOwnDescriptorsOnly) {
    kt3test::writeFileBytes(memstick_ / "KEEP.BIN", "kept");
    struct Case {
        const char* name;
        const char* path; // %d: the open's number
        u32 flags;
        bool async;
    };
    const Case cases[] = {
        {"memory-stick files made", "ms0:/MADE%d.BIN", kOpenWrite | kOpenCreate, false},
        {"one memory-stick file read", "ms0:/KEEP.BIN", kOpenRead, false},
        {"disc files", "disc0:/PSP_GAME/ICON0.PNG", kOpenRead, false},
        {"asynchronous opens", "ms0:/KEEP.BIN", kOpenRead, true},
        {"asynchronous opens that fail", "ms0:/MISSING%d.BIN", kOpenRead, true},
    };
    kt2rt::setLogWatchText("open refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetIoForTesting();
        // The hit count runs on across cases, so each case measures its own difference from here.
        const u32 hits = kt2rt::logWatchHits();
        std::vector<u32> held;
        for (int i = 0; i < 1000; ++i) {
            char path[64];
            // Paths without %d simply ignore the extra argument, so one call serves both kinds.
            std::snprintf(path, sizeof path, c.path, i);
            const s64 r = io(c.async ? kIoOpenAsync : kIoOpen, {guestText(path), c.flags, 0});
            if (r >= 0) {
                held.push_back(static_cast<u32>(r));
            } else {
                ASSERT_EQ(r, ioError(kErrTooManyFiles)) << i;
            }
        }
        // Failed asynchronous opens count too: each holds a descriptor for its error, so missing
        // files fill the table just as real ones do.
        EXPECT_EQ(held.size(), kMaxOpenFiles);
        // All the refusals in the loop together add one log line.
        EXPECT_EQ(kt2rt::logWatchHits(), hits + 1);
        // A file that is there is refused for want of a descriptor, not reported missing.
        EXPECT_EQ(io(kIoOpen, {guestText("ms0:/KEEP.BIN"), kOpenRead, 0}),
                  ioError(kErrTooManyFiles));
        // At the cap there is no descriptor to carry an error, so the asynchronous open returns it
        // directly.
        EXPECT_EQ(io(kIoOpenAsync, {guestText("ms0:/KEEP.BIN"), kOpenRead, 0}),
                  ioError(kErrTooManyFiles));
        // This needs host descriptors of its own, so it would fail if the guest's opens had used
        // up the process's supply.
        EXPECT_TRUE(writeFileAtomically(memstick_ / "SAVE.BIN", c.name));
        EXPECT_EQ(kt3test::readFileBytes(memstick_ / "SAVE.BIN"), c.name);

        // A close gives its place back.
        EXPECT_EQ(io(kIoClose, {held.back()}), 0);
        const s64 fd = io(kIoOpen, {guestText("ms0:/KEEP.BIN"), kOpenRead, 0});
        ASSERT_GE(fd, 3);
        EXPECT_EQ(io(kIoRead, {static_cast<u32>(fd), kBuffer, 4}), 4);
        EXPECT_EQ(guestBytes(kBuffer, 4), "kept");
        EXPECT_EQ(io(kIoOpen, {guestText("ms0:/KEEP.BIN"), kOpenRead, 0}),
                  ioError(kErrTooManyFiles));
        // Two refusals came before the close and logged nothing new. Freeing a place lets the
        // message appear once more when the table fills again: hits + 1 becomes hits + 2.
        EXPECT_EQ(kt2rt::logWatchHits(), hits + 2);
    }
    kt2rt::setLogWatchText("");

    // A game that closes what it opens never meets the cap.
    resetIoForTesting();
    // The loop above showed that 1000 opens exceed the cap, so this one passes only if each close
    // gives its place back.
    for (int i = 0; i < 1000; ++i) {
        const s64 fd = io(kIoOpen, {guestText("ms0:/KEEP.BIN"), kOpenRead, 0});
        ASSERT_GE(fd, 3) << i;
        ASSERT_EQ(io(kIoClose, {static_cast<u32>(fd)}), 0) << i;
    }
}

} // namespace

/*
 * Calls the descriptor-level I/O functions directly and checks what a guest program would notice:
 * the returned number, the bytes in guest memory and the files left on the host. A test opens a
 * path, moves data through guest memory at kBuffer, then compares it with the disc image or with a
 * file under memstick_, while findFile exposes the open entry behind a descriptor. Descriptors
 * start at 3 and count up, so the order of opens inside a test decides the numbers it expects. Log
 * lines are checked by capturing stderr around a single call and searching the captured text.
 */
#include "runtime/io/file_io.h"

#include <gtest/gtest.h>

#include "io_fixture.h"
#include "runtime/core/log.h"
#include "runtime/io/install_redirect.h"
#include "runtime/io/io_path.h"

namespace {

using namespace kt2rt::io;
using kt2test::ioError;
using kt2test::kBuffer;

class FileIo : public kt2test::IoTest {};

// Each row is a fresh open, so one table can cover device aliases, case differences, sector ranges
// and refusals. Rows that succeed are then checked through the entry that findFile returns.
TEST_F(FileIo, OpensByDeviceAndKind) {
    struct Case {
        const char* path;
        u32 flags;
        s64 result; // >= 3: a descriptor is expected
        u32 kind;
        u64 start;
        u64 length;
    };
    const auto& eboot = layout_.at("PSP_GAME/SYSDIR/EBOOT.BIN");
    // The whole-disc entry has its length in 2048-byte sectors, while the disc files and sector
    // ranges below have theirs in bytes.
    const u64 sectors = layout_.bytes.size() / 2048;
    std::filesystem::create_directories(memstick_ / "PSP");
    kt3test::writeFileBytes(memstick_ / "PSP" / "x.bin", "12345");
    // The range rows name the same place in hexadecimal and in decimal: sector 0x10 is 16, 16 *
    // 2048 is 0x8000, and a size of 2048 is 0x800. Unlike a sector number, the size is already in
    // bytes.
    const Case cases[] = {
        {"disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", 1, 3, kDiscFile, eboot.lba * 2048ull, 4096},
        {"umd0:/psp_game/sysdir/eboot.bin", 1, 3, kDiscFile, eboot.lba * 2048ull, 4096},
        {"disc0:", 1, 3, kWholeDisc, 0, sectors},
        {"disc0:/sce_lbn0x10_size0x800", 1, 3, kDiscFile, 0x8000, 0x800},
        {"disc0:/SCE_LBN16_SIZE2048", 1, 3, kDiscFile, 0x8000, 0x800},
        // A range that runs past the image ends with it; one beyond it is not on the disc.
        {"disc0:/sce_lbn0x10_size0xFFFFFFFFFFFF", 1, 3, kDiscFile, 0x8000,
         layout_.bytes.size() - 0x8000},
        {"disc0:/sce_lbn0x100000_size0x800", 1, ioError(kErrNotFound), 0, 0, 0},
        {"disc0:/sce_lbn0xFFFFFFFFFFFFFFFF_size0x800", 1, ioError(kErrNotFound), 0, 0, 0},
        {"disc0:/PSP_GAME/SYSDIR", 1, ioError(kErrNotFound), 0, 0, 0}, // a folder is not a file
        {"disc0:/PSP_GAME/NOPE.BIN", 1, ioError(kErrNotFound), 0, 0, 0},
        {"ms0:/PSP/x.bin", 1, 3, kHostFile, 0, 0},
        {"host0:/psp/X.BIN", 1, 3, kHostFile, 0, 0},
        {"ms0:/PSP/missing.bin", 1, ioError(kErrNotFound), 0, 0, 0},
        {"ms0:/PSP", 1, ioError(kErrNotFound), 0, 0, 0},
        {"ms0:", 1, ioError(kErrNotFound), 0, 0, 0},
        {"flash0:/kd/x.prx", 1, ioError(kErrUnsupportedDevice), 0, 0, 0},
        {"nowhere:/x", 1, ioError(kErrUnsupportedDevice), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting over for each row makes the next successful open return 3 again, and keeps an
        // entry of an earlier row from being found under that number.
        resetIoForTesting();
        testing::internal::CaptureStderr();
        const s32 fd = openFile(c.path, c.flags);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.result < 3) {
            EXPECT_EQ(fd, c.result) << c.path;
            // A refused open must leave no entry behind; after the reset, 3 is the number it would
            // have taken.
            EXPECT_EQ(findFile(3), nullptr) << c.path;
            continue;
        }
        // Stops the test on a wrong number, because the lines below read the entry of descriptor
        // 3.
        ASSERT_EQ(fd, 3) << c.path;
        const IoFile* f = findFile(3);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, c.kind) << c.path;
        EXPECT_EQ(f->path, c.path);
        EXPECT_EQ(f->position, 0u);
        // A host file has no extent on the disc, so the zeros in those rows only fill the columns
        // and are not compared.
        if (c.kind != kHostFile) {
            EXPECT_EQ(f->start, c.start) << c.path;
            EXPECT_EQ(f->length, c.length) << c.path;
        }
    }
}

// The refusal must also be explained in the log, with a different line for a missing disc file and
// for a device that is not served. The path is expected as the caller wrote it.
TEST_F(FileIo, FailedOpensSayWhy) {
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"disc0:/PSP_GAME/NOPE.BIN",
         " W IO       open failed (not on disc): disc0:/PSP_GAME/NOPE.BIN\n"},
        {"flash0:/kd/x.prx", " W IO       open on unsupported device: flash0:/kd/x.prx\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_LT(openFile(c.path, 1), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        // A substring search tolerates other text around the line, while the newline at the end of
        // the expected text pins down where the path stops.
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

// Three descriptors on the same image are open together, so the reads also show that each one has
// a position and a unit of its own.
TEST_F(FileIo, ReadsDiscFilesSectorRangesAndTheWholeDisc) {
    const s32 file = openFile("disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", 1);
    const s32 lbn = openFile("disc0:/sce_lbn0x10_size0x800", 1);
    const s32 disc = openFile("disc0:", 1);
    ASSERT_GE(file, 3);
    ASSERT_GE(lbn, 3);
    ASSERT_GE(disc, 3);

    EXPECT_EQ(readFile(file, kBuffer, 1000), 1000);
    EXPECT_EQ(guestBytes(kBuffer, 1000), discFile("PSP_GAME/SYSDIR/EBOOT.BIN").substr(0, 1000));
    // Nothing seeks between the two reads: the first moved the position to 1000, so this one has
    // to return bytes 1000 to 1009.
    EXPECT_EQ(readFile(file, kBuffer, 10), 10);
    EXPECT_EQ(guestBytes(kBuffer, 10), discFile("PSP_GAME/SYSDIR/EBOOT.BIN").substr(1000, 10));

    // The range is 0x800 bytes long, so a request for 0x1000 is cut to its length even though the
    // image has more data after it.
    EXPECT_EQ(readFile(lbn, kBuffer, 0x1000), 0x800);
    EXPECT_EQ(guestBytes(kBuffer, 0x800), imageBytes(0x8000, 0x800));

    // The whole disc counts in sectors: 2 sectors from sector 16 are the 4096 bytes at 0x8000.
    EXPECT_EQ(seekFile(disc, 16, 0), 16);
    // 0x1001 is one byte more than two sectors. That extra byte keeps its 0xEE unless the read
    // writes past 4096 bytes.
    fillGuest(kBuffer, 0x1001, 0xEE);
    // Both the requested size and the result are sectors here: 2 comes back, not 4096.
    EXPECT_EQ(readFile(disc, kBuffer, 2), 2);
    EXPECT_EQ(guestBytes(kBuffer, 4096), imageBytes(0x8000, 4096));
    EXPECT_EQ(static_cast<u8>(guestBytes(kBuffer + 4096, 1)[0]), 0xEE);
    // The position counts sectors too: 16 from the seek plus the 2 just read.
    EXPECT_EQ(findFile(disc)->position, 18u);
}

// The file is 100 bytes long, so a read of 100 from position 90 is short by 90 bytes and still a
// success. The end of the file shows up as a result of 0, not as an error.
TEST_F(FileIo, ReadsAtTheEndReturnWhatIsLeftThenZero) {
    // The line looked for below comes from a read that succeeds, so the level is raised to debug
    // first and put back to info once the line has been captured.
    kt2rt::setLogLevel(kt2rt::kLogDebug);
    const s32 fd = openFile("disc0:/PSP_GAME/USRDIR/data/file.bin", 1);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(seekFile(fd, 90, 0), 90);
    EXPECT_EQ(readFile(fd, kBuffer, 100), 10);
    EXPECT_EQ(guestBytes(kBuffer, 10), discFile("PSP_GAME/USRDIR/data/file.bin").substr(90));
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFile(fd, kBuffer, 100), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    kt2rt::setLogLevel(kt2rt::kLogInfo);
    // Position and length are printed in hexadecimal: both are 100, which is 64 in the log.
    EXPECT_NE(log.find("read fd 3 (disc0:/PSP_GAME/USRDIR/data/file.bin) pos 64 len 64 -> 0\n"),
              std::string::npos)
        << log;
    // Beyond the end is a valid position; reads there give nothing.
    EXPECT_EQ(seekFile(fd, 1000, 0), 1000);
    // The position of 1000 is 900 bytes past the end, so the amount left must come out as zero
    // rather than as a negative or wrapped number.
    EXPECT_EQ(readFile(fd, kBuffer, 100), 0);
}

// Covers the three ways of counting, the refusal of negative targets and offsets too large for 32
// bits. From the end of this 4096-byte file, an offset of -4 gives 4092 whatever the old position
// was.
TEST_F(FileIo, SeeksOnTheDiscIn64Bits) {
    struct Case {
        s64 from;
        s64 offset;
        s32 whence;
        s64 result;
        // The position expected afterwards, listed apart from the result because a refused seek
        // returns an error and leaves the old position in place.
        u64 position;
    };
    const s64 length = 4096;
    // clang-format off
    const Case cases[] = {
        {0, 100, 1, 100, 100},
        {100, -50, 1, 50, 50},
        {100, -4, 2, length - 4, length - 4},
        {100, -4, 7, length - 4, length - 4}, // any other whence counts from the end
        {100, -1, 0, ioError(kErrInvalid), 100},       // a negative target leaves the position
        {100, -101, 1, ioError(kErrInvalid), 100},
        {0, 0x123456789A, 0, 0x123456789A, 0x123456789A},
        {0, 0x7FFFFFFFFFFFFFFF, 0, 0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF},
        {0x7FFFFFFFFFFFFFFF, 1, 1, ioError(kErrInvalid), 0x7FFFFFFFFFFFFFFF}, // no wrap to negative
    };
    // clang-format on
    const s32 fd = openFile("disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", 1);
    ASSERT_GE(fd, 3);
    for (const Case& c : cases) {
        // Set directly, so that a row does not depend on the seek before it. This also allows a
        // start at the largest signed value, where adding 1 has to be refused.
        findFile(fd)->position = static_cast<u64>(c.from);
        const s64 r = seekFile(fd, c.offset, c.whence);
        EXPECT_EQ(r, c.result) << c.offset;
        EXPECT_EQ(findFile(fd)->position, c.position) << c.offset;
    }
    // Errors come back as negative numbers; the cast keeps the low 32 bits so that they can be
    // compared with the unsigned error code.
    EXPECT_EQ(static_cast<u32>(seekFile(99, 0, 0)), kErrBadDescriptor);
}

// Asking for write access to a disc file gives a warning and still yields a descriptor. The
// refusal comes later, from the write itself, so a game that opens this way and only reads keeps
// working.
TEST_F(FileIo, DiscFilesOpenForWritingButRefuseWrites) {
    testing::internal::CaptureStderr();
    const s32 fd = openFile("disc0:/PSP_GAME/PARAM.SFO", 3);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_GE(fd, 3);
    EXPECT_NE(log.find(" W IO       write-open of disc file disc0:/PSP_GAME/PARAM.SFO\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(static_cast<u32>(writeFile(fd, kBuffer, 4)), kErrInvalid);
    // The whole-disc entry follows the same rule: it opens with the write flag and then refuses
    // the write.
    const s32 disc = openFile("disc0:", 2);
    EXPECT_EQ(static_cast<u32>(writeFile(disc, kBuffer, 1)), kErrInvalid);
}

// Line ends at the end of the text are replaced by a single newline, those inside it stay, and a
// zero byte ends the text. None of this changes the result, which is the full size the caller
// passed.
TEST_F(FileIo, StandardOutputAndErrorGoToTheLog) {
    struct Case {
        u32 fd;
        // Holds its own length because one row has a zero byte in the middle. That row passes 9
        // explicitly: "cut", the zero, "here" and the newline.
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {1, "hello\r\n", " I STDOUT   hello\n"},
        {2, "oops\n\n\r", " I STDOUT   oops\n"},
        {1, std::string("cut\0here\n", 9), " I STDOUT   cut\n"},
        {1, "two\nlines\n", " I STDOUT   two\nlines\n"},
    };
    for (const Case& c : cases) {
        putGuestBytes(kBuffer, c.bytes);
        testing::internal::CaptureStderr();
        // A caller that checks for a complete write must see success even where the log shows
        // less: the row with the zero byte returns 9 although only "cut" is logged.
        EXPECT_EQ(writeFile(c.fd, kBuffer, static_cast<u32>(c.bytes.size())),
                  static_cast<s64>(c.bytes.size()));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    // Descriptors 1 and 2 are handled by writeFile without an entry in the table, which is why
    // reading or closing them is a bad descriptor.
    EXPECT_EQ(findFile(1), nullptr);
    EXPECT_EQ(static_cast<u32>(readFile(1, kBuffer, 4)), kErrBadDescriptor);
    EXPECT_EQ(static_cast<u32>(closeFile(2)), kErrBadDescriptor);
}

// Files and directories draw from one counter: 3 is a file, 4 a directory, 5 a file. After 3 is
// closed the next open gives 6, so a stale descriptor kept by the game cannot reach a newer file.
TEST_F(FileIo, DescriptorsCountUpAndAreNeverReused) {
    EXPECT_EQ(openFile("disc0:/PSP_GAME/PARAM.SFO", 1), 3);
    EXPECT_EQ(addDirectory({}), 4u);
    EXPECT_EQ(openFile("disc0:/PSP_GAME/ICON0.PNG", 1), 5);
    EXPECT_EQ(closeFile(3), 0);
    // Closing twice is an error, since the first close removed the entry.
    EXPECT_EQ(static_cast<u32>(closeFile(3)), kErrBadDescriptor);
    EXPECT_LT(openFile("disc0:/missing", 1), 0); // a failed open takes no descriptor
    EXPECT_EQ(openFile("disc0:/PSP_GAME/PARAM.SFO", 1), 6);
}

// A start address outside guest memory is an error, while a valid start with too long a range is
// shortened to what fits. The checks cover reads, writes, the log descriptors and the sector unit.
TEST_F(FileIo, GuestRangesAreCheckedAgainstGuestMemory) {
    const s32 fd = openFile("disc0:/PSP_GAME/ICON0.PNG", 1);
    ASSERT_GE(fd, 3);
    // Outside every region: nothing is read and the position stays.
    EXPECT_EQ(static_cast<u32>(readFile(fd, 0x01000000, 16)), kErrBadAddress);
    EXPECT_EQ(static_cast<u32>(readFile(fd, 0, 16)), kErrBadAddress);
    EXPECT_EQ(findFile(fd)->position, 0u);
    // A range that runs past the end of main RAM is cut there.
    EXPECT_EQ(readFile(fd, kt2test::kRamEnd - 8, 100), 8);
    // The eight bytes that fitted are the first eight of the file, so the cut is made at the end
    // of the request, not at its start.
    EXPECT_EQ(guestBytes(kt2test::kRamEnd - 8, 8), discFile("PSP_GAME/ICON0.PNG").substr(0, 8));
    EXPECT_EQ(readFile(fd, kBuffer, 0), 0);
    EXPECT_EQ(static_cast<u32>(writeFile(1, 0x01000000, 4)), kErrBadAddress);

    const s32 disc = openFile("disc0:", 1);
    // 2058 bytes remain before the end of RAM. One sector of 2048 fits and the other 10 bytes
    // cannot hold a second, so 1 of the 4 sectors is read.
    EXPECT_EQ(readFile(disc, kt2test::kRamEnd - 2048 - 10, 4), 1);

    const s32 host = openFile("ms0:/a.bin", kOpenWrite | kOpenCreate);
    ASSERT_GE(host, 3);
    EXPECT_EQ(static_cast<u32>(writeFile(host, 0x01000000, 4)), kErrBadAddress);
    // Places three bytes at the very end of RAM; the write of 0x10000 bytes that follows can take
    // just these.
    putGuestBytes(kt2test::kRamEnd - 3, "xyz");
    EXPECT_EQ(writeFile(host, kt2test::kRamEnd - 3, 0x10000), 3);
    EXPECT_EQ(closeFile(host), 0);
    // Read back after the close, and equal to the three bytes alone: nothing of the failed write
    // before it got into the file.
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "a.bin"), "xyz");
}

// The extent is moved to the last sector of the image but is 8192 bytes long, so one of its four
// sectors exists and three lie past the end.
TEST_F(FileIo, AFailedImageReadIsAnErrorNotStaleBytes) {
    // A file whose extent the image no longer holds.
    layout_.setExtent("PSP_GAME/SYSDIR/EBOOT.BIN",
                      static_cast<u32>(layout_.bytes.size() / 2048 - 1), 8192);
    // The image is mounted again so that the open below sees the changed extent.
    mountLayout();
    const s32 fd = openFile("disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", 1);
    ASSERT_GE(fd, 3);
    testing::internal::CaptureStderr();
    // The whole request fails; the 2048 bytes that could have been read are not returned as a
    // short read, which would look like the end of the file.
    EXPECT_EQ(static_cast<u32>(readFile(fd, kBuffer, 8192)), kErrIo);
    testing::internal::GetCapturedStderr();
    // The position must not move on failure, as the smaller read that follows relies on starting
    // at 0.
    EXPECT_EQ(findFile(fd)->position, 0u);
    // The part the image holds still reads.
    EXPECT_EQ(readFile(fd, kBuffer, 2048), 2048);
}

// Every row has its own file name, so the rows do not affect each other. Without truncation a
// write replaces bytes from the start: "NEW" over "old data" leaves "NEW data". With the append
// flag it goes to the end: "+" after "old" gives "old+".
TEST_F(FileIo, MemoryStickFilesFollowTheOpenFlags) {
    struct Case {
        const char* name;
        const char* before; // null: no file
        u32 flags;
        bool opens;
        u32 error;
        const char* write; // written after the open
        const char* after; // null: no file afterwards
    };
    const Case cases[] = {
        {"a", nullptr, kOpenWrite | kOpenCreate, true, 0, "new", "new"},
        {"b", "old data", kOpenWrite | kOpenCreate, true, 0, "NEW", "NEW data"},
        {"c", "old data", kOpenWrite | kOpenCreate | kOpenTruncate, true, 0, "NEW", "NEW"},
        {"d", "old data", kOpenWrite | kOpenTruncate, true, 0, "x", "x"},
        {"e", nullptr, kOpenWrite | kOpenTruncate, false, kErrNotFound, nullptr, nullptr},
        {"f", nullptr, kOpenWrite, false, kErrNotFound, nullptr, nullptr},
        {"g", "old", kOpenWrite | kOpenCreate | kOpenExclusive, false, kErrExists, nullptr, "old"},
        {"h", nullptr, kOpenWrite | kOpenCreate | kOpenExclusive, true, 0, "h", "h"},
        {"i", "old", kOpenWrite | kOpenAppend, true, 0, "+", "old+"},
        {"j", "old", kOpenRead | kOpenWrite, true, 0, "N", "Nld"},
        {"k", "old", kOpenRead, true, 0, "N", "old"}, // the write is refused
    };
    for (const Case& c : cases) {
        const auto file = memstick_ / "PSP" / c.name;
        std::filesystem::create_directories(file.parent_path());
        if (c.before) kt3test::writeFileBytes(file, c.before);
        const s32 fd = openFile(std::string("ms0:/PSP/") + c.name, c.flags);
        if (!c.opens) {
            // A refused open falls through to the checks at the end of the loop, which show that
            // no file was created and that an existing one kept its content.
            EXPECT_EQ(static_cast<u32>(fd), c.error) << c.name;
        } else {
            ASSERT_GE(fd, 3) << c.name;
            putGuestBytes(kBuffer, c.write);
            // The result is not compared because the row opened for reading has its write refused;
            // the content afterwards shows what happened.
            writeFile(fd, kBuffer, static_cast<u32>(std::strlen(c.write)));
            // Closed before the file is read back, so that nothing written can still be waiting in
            // a buffer.
            EXPECT_EQ(closeFile(fd), 0);
        }
        EXPECT_EQ(std::filesystem::exists(file), c.after != nullptr) << c.name;
        if (c.after) {
            EXPECT_EQ(kt3test::readFileBytes(file), c.after) << c.name;
        }
    }
}

// None of the three folders is made beforehand: opening with the create flag has to build the
// whole chain, or a game's first save would fail.
TEST_F(FileIo, CreatingMakesTheMissingFolders) {
    const s32 fd = openFile("ms0:/PSP/SAVEDATA/GAME00/DATA.BIN", kOpenWrite | kOpenCreate);
    ASSERT_GE(fd, 3);
    EXPECT_TRUE(std::filesystem::is_regular_file(memstick_ / "PSP/SAVEDATA/GAME00/DATA.BIN"));
}

// On a host with case-sensitive names each part of the path has to be matched against what exists.
// Parts that are found keep the spelling on the host, and a part that is not found is created as
// the caller wrote it.
TEST_F(FileIo, MemoryStickNamesMatchInAnyCaseAndNewOnesKeepTheirCase) {
    std::filesystem::create_directories(memstick_ / "PSP" / "SAVEDATA" / "Game00");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/Game00/Data.bin", "data");
    const s32 fd = openFile("ms0:/psp/savedata/GAME00/DATA.BIN", kOpenRead);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(readFile(fd, kBuffer, 10), 4);
    EXPECT_EQ(guestBytes(kBuffer, 4), "data");

    const s32 created = openFile("ms0:/psp/SaveData/game00/New.Bin", kOpenWrite | kOpenCreate);
    ASSERT_GE(created, 3);
    EXPECT_TRUE(std::filesystem::exists(memstick_ / "PSP/SAVEDATA/Game00/New.Bin"));
    EXPECT_EQ(kt3test::namesIn(memstick_), (std::vector<std::string>{"PSP"})); // no second "psp"

    // Mixes both cases in one path: "psp" is matched to the existing PSP, while Other and Deep.bin
    // are new and keep their spelling.
    const s32 deep = openFile("ms0:/psp/Other/Deep.bin", kOpenWrite | kOpenCreate);
    ASSERT_GE(deep, 3);
    EXPECT_TRUE(std::filesystem::exists(memstick_ / "PSP/Other/Deep.bin"));
}

// Writes under one device name and reads under the other, with a different case, so both have to
// lead to the same host file.
TEST_F(FileIo, Host0AndMs0AreTheSameFolder) {
    putGuestBytes(kBuffer, "through host0");
    const s32 out = openFile("host0:/shared/note.txt", kOpenWrite | kOpenCreate | kOpenTruncate);
    ASSERT_GE(out, 3);
    EXPECT_EQ(writeFile(out, kBuffer, 13), 13);
    EXPECT_EQ(closeFile(out), 0);

    // The buffer still holds the text that was written; without clearing it, a read that stored
    // nothing would pass the comparison.
    fillGuest(kBuffer, 32, 0);
    const s32 in = openFile("ms0:/SHARED/NOTE.TXT", kOpenRead);
    ASSERT_GE(in, 3);
    EXPECT_EQ(readFile(in, kBuffer, 32), 13);
    EXPECT_EQ(guestBytes(kBuffer, 13), "through host0");
    // Counts from the end of the host file: 13 - 6 is 7, which leaves 6 of the 32 bytes asked for
    // next.
    EXPECT_EQ(seekFile(in, -6, 2), 7);
    EXPECT_EQ(readFile(in, kBuffer, 32), 6);
    EXPECT_EQ(guestBytes(kBuffer, 6), " host0");
}

// Covers the stored form of a redirect, the lookup by path, and then the use by openFile, where a
// file on the memory stick wins over the one on the disc.
TEST_F(FileIo, InstallRedirectsServeMissingMemoryStickFilesFromTheDisc) {
    addInstallRedirect("ms0:/PSP/SAVEDATA/ULJQ40417INST/", "psp_game/insdir");
    addInstallRedirect("MS0:/PSP/SAVEDATA/uljq40417inst//", "PSP_GAME/USRDIR"); // ignored
    addInstallRedirect("ms0:/PSP/SAVEDATA/OTHER", "PSP_GAME/USRDIR");
    addInstallRedirect("ms0:/PSP/SAVEDATA/SIB", "PSP_GAME/INS");
    // Four calls leave three entries: the second prefix equals the first once case and trailing
    // slashes are ignored, and the earlier entry is kept.
    ASSERT_EQ(installRedirects().size(), 3u);
    EXPECT_EQ(installRedirects()[0].msPrefix, "MS0:/PSP/SAVEDATA/ULJQ40417INST");
    EXPECT_EQ(installRedirects()[0].discPrefix, "PSP_GAME/INSDIR");

    struct Case {
        const char* path;
        const char* entry; // null: no redirect
    };
    const Case cases[] = {
        {"PSP/SAVEDATA/ULJQ40417INST/DATA.BIN", "PSP_GAME/INSDIR/DATA.BIN"},
        {"psp/savedata/uljq40417inst/data.bin", "PSP_GAME/INSDIR/DATA.BIN"},
        {"PSP/SAVEDATA/ULJQ40417INST/SUB", "PSP_GAME/INSDIR/SUB"},
        {"PSP/SAVEDATA/ULJQ40417INST", nullptr}, // the prefix folder itself
        {"PSP/SAVEDATA/ULJQ40417INSTX/DATA.BIN", nullptr},
        // A sibling folder whose name only begins with a prefix: joined blindly it would name
        // PSP_GAME/INSDIR/DATA.BIN.
        {"PSP/SAVEDATA/SIBDIR/DATA.BIN", nullptr},
        {"PSP/SAVEDATA/ULJQ40417INST/NONE.BIN", nullptr},
        {"PSP/SAVEDATA/OTHER/data/file.bin", "PSP_GAME/USRDIR/DATA/FILE.BIN"},
    };
    for (const Case& c : cases) {
        // Asks the lookup directly, which also returns folders such as SUB. openFile is stricter
        // and refuses that same folder further down.
        const IsoEntry* e = findRedirect({"MS0", c.path});
        if (!c.entry) {
            EXPECT_EQ(e, nullptr) << c.path;
        } else {
            ASSERT_NE(e, nullptr) << c.path;
            EXPECT_EQ(e->path, c.entry);
        }
    }

    kt2rt::setLogLevel(kt2rt::kLogDebug);
    testing::internal::CaptureStderr();
    const s32 fd = openFile("ms0:/PSP/SAVEDATA/ULJQ40417INST/DATA.BIN", kOpenRead);
    const std::string log = testing::internal::GetCapturedStderr();
    kt2rt::setLogLevel(kt2rt::kLogInfo);
    ASSERT_GE(fd, 3);
    EXPECT_NE(log.find("open ms0:/PSP/SAVEDATA/ULJQ40417INST/DATA.BIN -> fd 3 (installed data, "
                       "served from disc)\n"),
              std::string::npos)
        << log;
    // The path names the memory stick but the entry is a disc file, so reads come from the image:
    // 1000 bytes are asked for and the file's 777 arrive.
    EXPECT_EQ(findFile(fd)->kind, kDiscFile);
    EXPECT_EQ(readFile(fd, kBuffer, 1000), 777);
    EXPECT_EQ(guestBytes(kBuffer, 777), discFile("PSP_GAME/INSDIR/DATA.BIN"));

    // Write access and folders never use the redirect; a real file takes precedence.
    EXPECT_EQ(static_cast<u32>(openFile("ms0:/PSP/SAVEDATA/ULJQ40417INST/DATA.BIN", 3)),
              kErrNotFound);
    EXPECT_EQ(static_cast<u32>(openFile("ms0:/PSP/SAVEDATA/ULJQ40417INST/SUB", 1)), kErrNotFound);
    std::filesystem::create_directories(memstick_ / "PSP/SAVEDATA/ULJQ40417INST");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/ULJQ40417INST/DATA.BIN", "host");
    const s32 host = openFile("ms0:/PSP/SAVEDATA/ULJQ40417INST/DATA.BIN", kOpenRead);
    // The path that gave a disc file above now gives a host file, because the file was created on
    // the memory stick in between.
    EXPECT_EQ(findFile(host)->kind, kHostFile);
}

} // namespace

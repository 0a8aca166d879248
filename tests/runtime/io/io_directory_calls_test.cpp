/*
 * Exercises the calls that list, describe and change folders, through their registered handlers
 * and with results read back from guest memory. Disc paths are answered from the mounted image and
 * memory-stick paths from a host folder, and the tests compare error codes, record layouts and the
 * resulting host files. Guest records are filled with 0xEE before a call, which shows both what
 * was written and where writing stopped. The current directory is shared state: relative names in
 * a later call depend on the last change made to it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "io_calls_nids.h"
#include "io_fixture.h"
#include "runtime/io/install_redirect.h"
#include "runtime/io/io_path.h"

namespace {

using namespace kt2test;
using namespace kt2rt::io;
namespace fs = std::filesystem;

constexpr u32 kStat = kBuffer + 0x1000;
// A directory record is a status record of 88 bytes followed by a name of 256, so the 0x1000 bytes
// after kStat leave ample room between the two.
constexpr u32 kDirent = kBuffer + 0x2000;

// One directory record decoded from guest memory: mode at offset 0, size at offset 8 and name at
// offset 88.
struct Listed {
    std::string name;
    u32 mode;
    u64 size;
};

class IoDirectoryCalls : public IoTest {
protected:
    // Reads a listing to its end through sceIoDread.
    std::vector<Listed> readListing(const std::string& path) {
        std::vector<Listed> out;
        const s64 fd = io(kIoDopen, {guestText(path)});
        EXPECT_GE(fd, 3) << path;
        // The failure is already recorded above; going on would use an error code as a descriptor.
        if (fd < 3) return out;
        const u32 f = static_cast<u32>(fd);
        // The bound keeps a listing that never reports its end from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            // 348 bytes: the 344 of the record and one more word, which must survive the call.
            fillGuest(kDirent, 88 + 256 + 4, 0xEE);
            const s64 r = io(kIoDread, {f, kDirent});
            // 0 ends the listing and 1 means that an entry was stored. At the end the record has
            // to stay as it was, so the filler is checked in its first word.
            if (r == 0) {
                EXPECT_EQ(readWord(kDirent), 0xEEEEEEEEu) << "nothing is written at the end";
                break;
            }
            EXPECT_EQ(r, 1);
            u64 size = 0;
            // Copied bytewise, so the 64-bit size can be read from guest memory without any demand
            // on alignment.
            std::memcpy(&size, kt2rt::guestPointer(kDirent + 8), 8);
            out.push_back(
                {kt2rt::readGuestString(kDirent + 88, 256).value_or(""), readWord(kDirent), size});
            EXPECT_EQ(readWord(kDirent + 88 + 256), 0xEEEEEEEEu) << "word after the name";
        }
        EXPECT_EQ(io(kIoDclose, {f}), 0);
        // The closed descriptor must be gone at once, so reading it again is an error and not an
        // empty listing.
        EXPECT_EQ(io(kIoDread, {f, kDirent}), ioError(kErrBadDescriptor));
        return out;
    }
    static std::vector<std::string> names(const std::vector<Listed>& listing) {
        std::vector<std::string> n;
        for (const Listed& l : listing) n.push_back(l.name);
        return n;
    }
};

using Names = std::vector<std::string>;

// The two dot entries come first and the rest follow in name order. The lookup ignores case, and
// names are returned as the disc spells them.
TEST_F(IoDirectoryCalls, DiscListingsInPathOrder) {
    const auto game = readListing("disc0:/PSP_GAME");
    EXPECT_EQ(names(game),
              (Names{".", "..", "ICON0.PNG", "INSDIR", "PARAM.SFO", "SYSDIR", "USRDIR"}));
    // Index 0 is the "." entry and index 3 the INSDIR folder, which share a mode: 0x1000 plus
    // octal 0555. The file at index 2 has 0x2000 plus octal 0777.
    EXPECT_EQ(game[0].mode, 0x116Du);
    EXPECT_EQ(game[2].mode, 0x21FFu);
    EXPECT_EQ(game[2].size, 5000u);
    EXPECT_EQ(game[3].mode, 0x116Du);
    EXPECT_EQ(names(readListing("umd0:/")), (Names{".", "..", "PSP_GAME", "UMD_DATA.BIN"}));
    EXPECT_EQ(names(readListing("disc0:/psp_game/usrdir/DATA")), (Names{".", "..", "FILE.BIN"}));
    setCurrentDir("disc0:/PSP_GAME");
    // A bare name is completed from the current directory set just before, giving PSP_GAME/SYSDIR
    // on the disc.
    EXPECT_EQ(names(readListing("SYSDIR")), (Names{".", "..", "EBOOT.BIN"}));
}

TEST_F(IoDirectoryCalls, MemoryStickListingsAreSorted) {
    fs::create_directories(memstick_ / "PSP/SAVEDATA/Zeta");
    fs::create_directories(memstick_ / "PSP/SAVEDATA/alpha");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/Beta.bin", "12345");
    // 255 characters is the longest name that fits the 256-byte field with its closing zero; one
    // more would run into the guard word that readListing checks.
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA" / std::string(255, 'L'), "1");
    const auto listing = readListing("ms0:/psp/savedata");
    // Sorted by character code, so capitals come before small letters and "Zeta" stands ahead of
    // "alpha". The order does not depend on how the host returns its entries.
    EXPECT_EQ(names(listing),
              (Names{".", "..", "Beta.bin", std::string(255, 'L'), "Zeta", "alpha"}));
    EXPECT_EQ(listing[2].size, 5u);
    EXPECT_EQ(listing[2].mode, 0x21FFu);
    EXPECT_EQ(listing[4].mode, 0x116Du);
    EXPECT_EQ(listing[4].size, 0u);
    EXPECT_EQ(names(readListing("ms0:")), (Names{".", "..", "PSP"}));
}

// A folder that is missing and a path that names a file give the same error. host0: is refused
// here, although openFile accepts it for files.
TEST_F(IoDirectoryCalls, ListingErrorsAndSharedDescriptors) {
    kt3test::writeFileBytes(memstick_ / "file.bin", "x");
    const struct {
        const char* path;
        u32 error;
    } cases[] = {
        {"disc0:/PSP_GAME/NOPE", kErrNotFound}, {"ms0:/nope", kErrNotFound},
        {"ms0:/file.bin", kErrNotFound},        {"host0:/", kErrUnsupportedDevice},
        {"flash0:/", kErrUnsupportedDevice},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io(kIoDopen, {guestText(c.path)}), ioError(c.error)) << c.path;
    }

    // Opens and listings share one counter: 3 is a file, 4 a folder, 5 a file. Closing 4 does not
    // free its number, so the next listing gets 6.
    EXPECT_EQ(io(kIoOpen, {guestText("disc0:/UMD_DATA.BIN"), 1, 0}), 3);
    EXPECT_EQ(io(kIoDopen, {guestText("disc0:/")}), 4);
    EXPECT_EQ(io(kIoOpen, {guestText("disc0:/UMD_DATA.BIN"), 1, 0}), 5);
    EXPECT_EQ(io(kIoDclose, {4}), 0);
    EXPECT_EQ(io(kIoDclose, {4}), 0); // also for an unknown one
    EXPECT_EQ(io(kIoDopen, {guestText("disc0:/")}), 6);
    // The descriptor is valid here, so the refusal comes from the record's address alone.
    EXPECT_EQ(io(kIoDread, {6, 0x01000000}), ioError(kErrBadAddress));
    EXPECT_EQ(io(kIoDread, {3, kDirent}), ioError(kErrBadDescriptor)); // a file, not a folder
}

// Checks the record for each kind of path, then its layout byte by byte. Folders on the disc
// report 2048 as their size, those on the memory stick report 0.
TEST_F(IoDirectoryCalls, StatusRecords) {
    fs::create_directories(memstick_ / "PSP/SAVEDATA/GAME");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/GAME/DATA.BIN", "123456");
    // Makes files of the INSDIR folder appear under a memory-stick folder that does not exist on
    // the host. For status, unlike for opening, a redirected folder counts as well.
    addInstallRedirect("ms0:/PSP/SAVEDATA/INST", "PSP_GAME/INSDIR");
    struct Case {
        const char* path;
        s64 result;
        u32 mode;
        u32 attr;
        u64 size;
    };
    const Case cases[] = {
        {"disc0:", 0, 0x116D, 0x10, 0},
        {"disc0:/PSP_GAME/PARAM.SFO", 0, 0x21FF, 0x20, 300},
        {"umd0:/psp_game/sysdir", 0, 0x116D, 0x10, 2048},
        {"disc0:/PSP_GAME/NOPE", ioError(kErrNotFound), 0, 0, 0},
        {"ms0:/psp/savedata/game/data.bin", 0, 0x21FF, 0x20, 6},
        {"ms0:/PSP/SAVEDATA", 0, 0x116D, 0x10, 0},
        {"ms0:", 0, 0x116D, 0x10, 0},
        {"ms0:/PSP/SAVEDATA/INST/DATA.BIN", 0, 0x21FF, 0x20, 777}, // served from the disc
        {"ms0:/PSP/SAVEDATA/INST/SUB", 0, 0x116D, 0x10, 2048},
        {"ms0:/PSP/SAVEDATA/INST/NONE", ioError(kErrNotFound), 0, 0, 0},
        {"ms0:/nope", ioError(kErrNotFound), 0, 0, 0},
        {"host0:/PSP", ioError(kErrUnsupportedDevice), 0, 0, 0},
        {"flash0:/x", ioError(kErrUnsupportedDevice), 0, 0, 0},
    };
    for (const Case& c : cases) {
        fillGuest(kStat, 100, 0xEE);
        EXPECT_EQ(io(kIoGetstat, {guestText(c.path), kStat}), c.result) << c.path;
        if (c.result != 0) {
            // On an error the caller's record is left alone; its first word still holds the
            // filler.
            EXPECT_EQ(readWord(kStat), 0xEEEEEEEEu) << c.path;
            continue;
        }
        EXPECT_EQ(readWord(kStat), c.mode) << c.path;
        EXPECT_EQ(readWord(kStat + 4), c.attr) << c.path;
        u64 size = 0;
        std::memcpy(&size, kt2rt::guestPointer(kStat + 8), 8);
        EXPECT_EQ(size, c.size) << c.path;
    }
    // Every date is 2010-09-01 12:00:00.000000; the tail is zero; nothing past 88 bytes.
    fillGuest(kStat, 100, 0xEE);
    ASSERT_EQ(io(kIoGetstat, {guestText("ms0:/PSP/SAVEDATA/GAME/DATA.BIN"), kStat}), 0);
    // Eight 16-bit fields make 16 bytes: year, month, day, hour, minute, second, and two zeros for
    // the microseconds.
    const u16 date[8] = {2010, 9, 1, 12, 0, 0, 0, 0};
    // The three dates follow each other directly after the size, 16 bytes apart, and end at offset
    // 64.
    for (u32 at : {16u, 32u, 48u}) {
        EXPECT_EQ(std::memcmp(kt2rt::guestPointer(kStat + at), date, 16), 0) << at;
    }
    // From 64 to 88 lies the zeroed tail; the word at 88 belongs to the caller and must keep its
    // filler.
    EXPECT_EQ(guestBytes(kStat + 64, 24), std::string(24, '\0'));
    EXPECT_EQ(readWord(kStat + 88), 0xEEEEEEEEu);
    EXPECT_EQ(io(kIoGetstat, {guestText("disc0:"), 0x01000000}), ioError(kErrBadAddress));
}

TEST_F(IoDirectoryCalls, AnEntryWhoseSizeCannotBeReadIsNoFile) {
    // A device node stands in for anything the host cannot give a size for. It is reached through
    // a link, which the calls that take a path refuse like a missing entry.
    if (!kt3test::makeSymlink("/dev/null", memstick_ / "device.bin")) {
        // The case cannot be set up without a link, so the test is skipped there rather than
        // failed.
        GTEST_SKIP() << "the host makes no symbolic links (wine has none)";
    }
    kt3test::writeFileBytes(memstick_ / "plain.bin", "abc");
    EXPECT_EQ(io(kIoGetstat, {guestText("ms0:/device.bin"), kStat}), ioError(kErrNotFound));
    EXPECT_EQ(io(kIoOpen, {guestText("ms0:/device.bin"), 1, 0}), ioError(kErrNotFound));
    testing::internal::CaptureStderr();
    // The listing still names the entry that the two calls above refuse. Leaving it out would hide
    // that the folder is not empty, so it appears with size 0 and a warning.
    const auto listing = readListing("ms0:/");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(listing), (Names{".", "..", "device.bin", "plain.bin"}));
    EXPECT_EQ(listing[2].size, 0u);
    EXPECT_EQ(listing[3].size, 3u);
    EXPECT_NE(log.find("size of device.bin in ms0:/ unreadable, listed as 0"), std::string::npos);
}

// The rows build on each other and must stay in this order: DATA.BIN is removed once with success,
// and the same path then has to be reported as missing.
TEST_F(IoDirectoryCalls, MemoryStickChanges) {
    fs::create_directories(memstick_ / "PSP/SAVEDATA/GAME");
    fs::create_directories(memstick_ / "PSP/EMPTY");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/GAME/DATA.BIN", "data");
    kt3test::writeFileBytes(memstick_ / "PSP/plain", "file");
    struct Case {
        u32 nid;
        const char* path;
        s64 result;
    };
    const Case cases[] = {
        {kIoMkdir, "ms0:/PSP/SAVEDATA", 0},                // exists already
        {kIoMkdir, "ms0:/psp/new/deeper", 0},              // with every parent
        {kIoMkdir, "ms0:/PSP/plain", ioError(kErrExists)}, // a file is in the way
        {kIoMkdir, "ms0:/PSP/plain/sub", ioError(kErrIo)},
        {kIoMkdir, "disc0:/PSP_GAME", ioError(kErrUnsupportedDevice)},
        {kIoMkdir, "host0:/x", ioError(kErrUnsupportedDevice)},
        {kIoRemove, "disc0:/PSP_GAME/PARAM.SFO", ioError(kErrNotFound)},
        {kIoRemove, "ms0:/PSP/SAVEDATA/GAME", ioError(kErrNotFound)}, // not empty
        {kIoRemove, "ms0:/psp/savedata/game/data.bin", 0},
        {kIoRemove, "ms0:/PSP/SAVEDATA/GAME/DATA.BIN", ioError(kErrNotFound)},
        {kIoRmdir, "ms0:/PSP/empty", 0},
        {kIoRmdir, "ms0:", ioError(kErrNotFound)}, // never the memory stick itself
        {kIoRmdir, "host0:/PSP/SAVEDATA/GAME", ioError(kErrNotFound)},
    };
    for (const Case& c : cases) {
        // All rows pass 0777 as a second argument; it is the mode for making a folder, and the
        // removing calls need the path alone.
        EXPECT_EQ(io(c.nid, {guestText(c.path), 0777}), c.result) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(memstick_ / "PSP/new/deeper"));
    EXPECT_EQ(kt3test::namesIn(memstick_), (std::vector<std::string>{"PSP"})); // no second "psp"
    EXPECT_FALSE(fs::exists(memstick_ / "PSP/SAVEDATA/GAME/DATA.BIN"));
    // The request spelled the folder "empty", so its removal shows that the case-insensitive match
    // applies to deleting as well.
    EXPECT_FALSE(fs::exists(memstick_ / "PSP/EMPTY"));
    EXPECT_TRUE(fs::is_directory(memstick_));
}

// The game makes no entry under a name of the writers' temporaries (which listings hide and the
// save code's sweeps remove): creating one is an invalid argument, and nothing of it is made.
// Names that only look like one are the game's.
TEST_F(IoDirectoryCalls, TheWritersTemporaryNamesAreNotTheGamesToMake) {
    fs::create_directories(memstick_ / "PSP/SAVEDATA/GAME");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/GAME/DATA.BIN", "data");
    struct Case {
        u32 nid;
        const char* path;
        u32 flags;
        bool refused;
    };
    constexpr u32 kCreate = kOpenWrite | kOpenCreate;
    // A refused name contains ".tmp-", a number, "-" and a number, and may end in ".old" or
    // ".kept". "D.tmp-1-x" has a letter in place of the second number and "GAME.tmp-3" has no
    // second number, so both are allowed.
    const Case cases[] = {
        {kIoOpen, "ms0:/PSP/SAVEDATA/X.tmp-1-2", kCreate, true},
        {kIoOpen, "ms0:/PSP/SAVEDATA/GAME/D.tmp-1-2.old", kCreate, true},
        {kIoOpen, "ms0:/PSP/SAVEDATA/GAME/D.tmp-1-2.kept", kCreate | kOpenExclusive, true},
        {kIoOpen, "ms0:/D.tmp-12-0", kCreate | kOpenTruncate, true},
        {kIoMkdir, "ms0:/PSP/SAVEDATA/GAME.tmp-3-4", 0, true},
        {kIoRename, "ms0:/PSP/SAVEDATA/GAME/DATA.tmp-5-6", 0, true}, // DATA.BIN to this name
        {kIoOpen, "ms0:/PSP/SAVEDATA/GAME/D.tmp", kCreate, false},
        {kIoOpen, "ms0:/PSP/SAVEDATA/GAME/D.tmp-1-x", kCreate, false},
        {kIoMkdir, "ms0:/PSP/SAVEDATA/GAME.tmp-3", 0, false},
    };
    for (const Case& c : cases) {
        s64 result = 0;
        if (c.nid == kIoRename) {
            // A rename needs both names readable during one call, so they are placed under
            // different indexes, 0 and 1. The source exists, which leaves the new name as the
            // reason for the refusal.
            result = io(kIoRename,
                        {guestText("ms0:/PSP/SAVEDATA/GAME/DATA.BIN", 0), guestText(c.path, 1)});
        } else {
            // The second argument means different things: open takes its flags there and the mode
            // third, while making a folder takes the mode there.
            result = io(c.nid, {guestText(c.path), c.nid == kIoOpen ? c.flags : 0777, 0777});
        }
        if (c.refused) {
            EXPECT_EQ(result, ioError(kErrInvalid)) << c.path;
        } else {
            EXPECT_GE(result, 0) << c.path;
        }
        // Closes what was opened, so that no descriptor stays open on a file while the folders are
        // inspected.
        if (c.nid == kIoOpen && result >= 3) io(kIoClose, {u32(result)});
    }
    EXPECT_EQ(kt3test::namesIn(memstick_ / "PSP/SAVEDATA"),
              (std::vector<std::string>{"GAME", "GAME.tmp-3"}));
    // DATA.BIN is still there under its old name: the refused rename moved nothing.
    EXPECT_EQ(kt3test::namesIn(memstick_ / "PSP/SAVEDATA/GAME"),
              (std::vector<std::string>{"D.tmp", "D.tmp-1-x", "DATA.BIN"}));
    EXPECT_EQ(kt3test::namesIn(memstick_), (std::vector<std::string>{"PSP"}));
}

// Two names the host would keep as one (on Windows, text that is not UTF-8 turns into U+FFFD)
// reach no host file at all; where the host keeps their bytes (Linux), they are two files.
TEST_F(IoDirectoryCalls, TwoNamesNeverShareAHostFile) {
    // Both names begin with a byte that cannot start a UTF-8 character, and they differ in the
    // second byte alone, so replacing invalid bytes could make them equal.
    const char* const paths[] = {"ms0:/\x82\xa0.BIN", "ms0:/\x82\xa2.BIN"};
    for (u32 i = 0; i < 2; ++i) {
        const s64 fd = io(kIoOpen, {guestText(paths[i]), kOpenWrite | kOpenCreate, 0777});
#if defined(_WIN32)
        EXPECT_EQ(fd, ioError(kErrNotFound)) << i;
#else
        ASSERT_GE(fd, 3) << i;
        // The first file gets one byte and the second two, so the contents show whether both
        // writes went to the same file.
        putGuestBytes(kBuffer, std::string(1 + i, 'x'));
        EXPECT_EQ(io(kIoWrite, {u32(fd), kBuffer, 1 + i}), s64(1 + i));
        EXPECT_EQ(io(kIoClose, {u32(fd)}), 0);
#endif
    }
#if defined(_WIN32)
    // The refusal must come before anything is created, so the folder stays empty.
    EXPECT_EQ(kt3test::namesIn(memstick_), std::vector<std::string>{});
#else
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "\x82\xa0.BIN"), "x");
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "\x82\xa2.BIN"), "xx");
#endif
}

// The old name has to be on the memory stick, while the new one is placed there whatever device it
// names. Files move on from step to step, so later renames need the earlier ones to have worked.
TEST_F(IoDirectoryCalls, RenamesStayOnTheMemoryStick) {
    fs::create_directories(memstick_ / "PSP/SAVEDATA/GAME");
    // Mirrors a disc folder on the memory stick: a rename does not create folders, and a bare name
    // is placed here further down.
    fs::create_directories(memstick_ / "PSP_GAME/SYSDIR");
    auto make = [&](const char* name, const char* text) {
        kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/GAME" / name, text);
    };
    make("a.tmp", "A");
    make("b.tmp", "B");
    make("c.tmp", "C");
    make("old.bin", "old");
    auto rename = [&](const char* from, const char* to) {
        return io(kIoRename, {guestText(from, 0), guestText(to, 1)});
    };
    EXPECT_EQ(rename("ms0:/PSP/SAVEDATA/GAME/a.tmp", "ms0:/PSP/SAVEDATA/GAME/A.BIN"), 0);
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "PSP/SAVEDATA/GAME/A.BIN"), "A");
    // Replacing an existing file, found in any case.
    EXPECT_EQ(rename("ms0:/psp/savedata/game/b.tmp", "fatms0:/PSP/SAVEDATA/GAME/OLD.BIN"), 0);
    // The new name was given as OLD.BIN but the existing old.bin is replaced and keeps its
    // spelling, so no second file appears beside it.
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "PSP/SAVEDATA/GAME/old.bin"), "B");
    // A bare name goes under the current directory's path on the memory stick.
    setCurrentDir("disc0:/PSP_GAME/SYSDIR");
    // The device of the current directory is dropped and its path kept, so the target becomes
    // PSP_GAME/SYSDIR/moved.bin on the memory stick.
    EXPECT_EQ(rename("ms0:/PSP/SAVEDATA/GAME/c.tmp", "moved.bin"), 0);
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "PSP_GAME/SYSDIR/moved.bin"), "C");
    setCurrentDir("ms0:/PSP/SAVEDATA/GAME");
    // Both names are relative. The target climbs out of GAME and back in, ending in the same
    // folder as the source.
    EXPECT_EQ(rename("A.BIN", "../GAME/back.bin"), 0);
    EXPECT_TRUE(fs::exists(memstick_ / "PSP/SAVEDATA/GAME/back.bin"));

    // A new name on another device is taken on the memory stick.
    EXPECT_EQ(rename("ms0:/PSP/SAVEDATA/GAME/back.bin", "host0:/x.bin"), 0);
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "x.bin"), "A");
    EXPECT_EQ(rename("ms0:/x.bin", "disc0:/PSP_GAME/y.bin"), 0);
    EXPECT_EQ(kt3test::readFileBytes(memstick_ / "PSP_GAME/y.bin"), "A");
    // Brings the file back to where it started, since the failing renames below use it as their
    // source.
    EXPECT_EQ(rename("ms0:/PSP_GAME/y.bin", "ms0:/PSP/SAVEDATA/GAME/back.bin"), 0);
    EXPECT_EQ(rename("disc0:/PSP_GAME/PARAM.SFO", "ms0:/x.bin"), ioError(kErrUnsupportedDevice));
    EXPECT_EQ(rename("ms0:/PSP/SAVEDATA/GAME/none", "ms0:/x.bin"), ioError(kErrNotFound));
    // Unlike an open with the create flag, a rename does not make the missing folders of its
    // target.
    EXPECT_EQ(rename("ms0:/PSP/SAVEDATA/GAME/back.bin", "ms0:/no/such/folder/x"),
              ioError(kErrNotFound));
    // A failed rename must leave the source in place, or the game would lose the file.
    EXPECT_TRUE(fs::exists(memstick_ / "PSP/SAVEDATA/GAME/back.bin"));
}

// An absolute path is stored unchanged, including the doubled and trailing slashes; they are dealt
// with when a relative name is resolved later. The change succeeds before the folder has been
// created.
TEST_F(IoDirectoryCalls, ChdirKeepsThePathAsGiven) {
    EXPECT_EQ(io(kIoChdir, {guestText("ms0:/PSP//SAVEDATA/")}), 0);
    EXPECT_EQ(currentDir(), "ms0:/PSP//SAVEDATA/");
    kt3test::writeFileBytes(memstick_ / "PSP_note", "");
    fs::create_directories(memstick_ / "PSP/SAVEDATA");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/here.txt", "here");
    EXPECT_GE(io(kIoOpen, {guestText("here.txt"), 1, 0}), 3);
}

// A relative change is joined to the current directory and stored in a tidy form, with the device
// in capitals and without dots or doubled separators.
TEST_F(IoDirectoryCalls, RelativeChdirResolvesAgainstTheCurrentDirectory) {
    // From the disc's USRDIR into data, then out and into it again by another road.
    EXPECT_EQ(io(kIoChdir, {guestText("data")}), 0);
    EXPECT_EQ(currentDir(), "DISC0:/PSP_GAME/USRDIR/data");
    EXPECT_GE(io(kIoOpen, {guestText("file.bin"), 1, 0}), 3);
    // Backslashes separate parts as well. Two steps up lead from data to PSP_GAME, then USRDIR and
    // data are entered again, and the "." adds nothing.
    EXPECT_EQ(io(kIoChdir, {guestText("..\\..\\USRDIR/./data/")}), 0);
    EXPECT_EQ(currentDir(), "DISC0:/PSP_GAME/USRDIR/data");
    EXPECT_GE(io(kIoOpen, {guestText("file.bin"), 1, 0}), 3);
    // Repeated climbs stay at the device root instead of piling up.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(io(kIoChdir, {guestText("..")}), 0);
    // Three climbs reach the root from PSP_GAME/USRDIR/data and the other seven change nothing.
    // The slash after the device remains.
    EXPECT_EQ(currentDir(), "DISC0:/");
    EXPECT_GE(io(kIoOpen, {guestText("UMD_DATA.BIN"), 1, 0}), 3);

    // On the memory stick, after an absolute change.
    fs::create_directories(memstick_ / "PSP/SAVEDATA");
    kt3test::writeFileBytes(memstick_ / "PSP/SAVEDATA/here.txt", "here");
    EXPECT_EQ(io(kIoChdir, {guestText("ms0:/PSP")}), 0);
    EXPECT_EQ(io(kIoChdir, {guestText("SAVEDATA")}), 0);
    // The absolute change stored "ms0:/PSP" as written; resolving SAVEDATA against it gives the
    // tidy form, which is why the device is now in capitals.
    EXPECT_EQ(currentDir(), "MS0:/PSP/SAVEDATA");
    EXPECT_GE(io(kIoOpen, {guestText("here.txt"), 1, 0}), 3);
}

} // namespace

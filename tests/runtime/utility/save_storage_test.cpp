/*
 * Tests the functions under the save-data dialog that turn game names into host paths and list,
 * read and replace the files there. Each is called directly and compared with files the test has
 * put on the fixture's temporary memory stick, where SetUp has made only the save root. Guest RAM
 * matters just for the date record, which is written straight into it.
 */
#include "runtime/utility/save_storage.h"

#include <gtest/gtest.h>

#include "files/atomic_file.h"
#include "save_fixture.h"
#include "support/child_process.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

using SaveStorage = SaveTest;

// Sizes round up to whole 32768-byte clusters: zero stays zero, an exact multiple is unchanged,
// 32769 takes two.
TEST_F(SaveStorage, FolderLayout) {
    EXPECT_EQ(saveDataRoot(), temp_ / "memstick" / "PSP" / "SAVEDATA");
    EXPECT_EQ(saveFolderPath("KT2TEST000000"), root_ / "KT2TEST000000");
    EXPECT_EQ(roundUpToCluster(0), 0u);
    EXPECT_EQ(roundUpToCluster(1), 32768u);
    EXPECT_EQ(roundUpToCluster(32768), 32768u);
    EXPECT_EQ(roundUpToCluster(32769), 65536u);
}

TEST_F(SaveStorage, NamesIgnoreCaseLikeTheConsole) {
    // A Windows folder cannot hold two names that differ only in case; its own lookup ignores case.
    if (!kt3test::kHostNamesIgnoreCase) writeFile(folder("kt2test000000") / "data.bin", {1});
    // Where both spellings exist, "data.bin" must find its exact match, while "DATA.BIN" has none
    // and must settle on Data.Bin, the first of the two in byte order.
    writeFile(folder("kt2test000000") / "Data.Bin", {2});
    EXPECT_PRED2(kt3test::sameHostPath, saveFolderPath("KT2TEST000000"), folder("kt2test000000"));
    EXPECT_PRED2(kt3test::sameHostPath, saveEntryPath(folder("kt2test000000"), "DATA.BIN"),
                 folder("kt2test000000") / "Data.Bin");
    EXPECT_PRED2(kt3test::sameHostPath, saveEntryPath(folder("kt2test000000"), "data.bin"),
                 folder("kt2test000000") / "data.bin");
    EXPECT_EQ(saveFolderPath("KT2TEST000001"), folder("KT2TEST000001")); // new: as given
}

// Dot and double dot, both slashes, a colon and control characters (0x7f included) are refused;
// the empty name passes at this level.
TEST_F(SaveStorage, SaveNamesStayOneEntry) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"", true},    {"...", true},     {"KT2TEST000000", true}, {"DATA.BIN", true},
        {".", false},  {"..", false},     {"a/b", false},          {"a\\b", false},
        {"C:", false}, {"tab\tx", false}, {"nl\n", false},         {"del\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidSaveName(c.name), c.ok) << c.name;
}

TEST_F(SaveStorage, ListingSkipsTemporariesAndSortsByBytes) {
    const fs::path f = folder("KT2TEST000000");
    writeFile(f / "PARAM.SFO", pattern(10, 1));
    writeFile(f / "DATA.BIN", pattern(40000, 2));
    writeFile(f / "DATA.BIN.tmp", pattern(5, 3));
    writeFile(f / "PARAM.SFO.tmp-1234-7", pattern(5, 3)); // left by an interrupted replace
    // This name and the next stay listed: the temporary ending is lower case and needs a name
    // before it.
    writeFile(f / "DATA.TMP", pattern(1, 4));
    writeFile(f / ".tmp", pattern(1, 5));
    writeFile(f / "002", {});
    writeFile(f / "0010", {});
    writeFile(f / "ICON0.PNG", pattern(3, 6));
    fs::create_directories(f / "SUB");
    bool isDir = false;
    const std::vector<DirEntry> list = listDirectory(f, &isDir);
    EXPECT_TRUE(isDir);
    std::vector<std::string> names;
    for (const DirEntry& e : list) names.push_back(e.name);
    // Bytes decide, not numbers: '.' (0x2E) comes before '0' (0x30), and "0010" before "002"
    // because '1' < '2' in the third place.
    EXPECT_EQ(names, (std::vector<std::string>{".tmp", "0010", "002", "DATA.BIN", "DATA.TMP",
                                               "ICON0.PNG", "PARAM.SFO", "SUB"}));
    EXPECT_EQ(list[3].size, 40000u);
    EXPECT_FALSE(list[3].isDirectory);
    EXPECT_TRUE(list[7].isDirectory);
    EXPECT_EQ(list[7].size, 0u);
    EXPECT_GT(list[3].writeTime, 116444736000000000ull); // after 1970, in FILETIME ticks
    EXPECT_NE(list[3].creationTime, 0u);
    EXPECT_NE(list[3].accessTime, 0u);

    for (const fs::path& p : {folder("MISSING"), f / "DATA.BIN"}) {
        // Starts as true, so the call itself has to clear it.
        isDir = true;
        EXPECT_TRUE(listDirectory(p, &isDir).empty()) << p;
        EXPECT_FALSE(isDir) << p;
    }
}

TEST_F(SaveStorage, PlainFoldersAreNotLinks) {
    fs::create_directories(folder("REAL"));
    if (!kt3test::makeSymlink(folder("REAL"), folder("LINK"))) {
        GTEST_SKIP() << "the host makes no symbolic links (wine has none)";
    }
    writeFile(folder("FILE"), {1});
    EXPECT_TRUE(isPlainFolder(folder("REAL")));
    // The entry itself is judged, so a link is refused although the folder it leads to would pass.
    EXPECT_FALSE(isPlainFolder(folder("LINK")));
    EXPECT_FALSE(isPlainFolder(folder("FILE")));
    EXPECT_FALSE(isPlainFolder(folder("MISSING")));
    EXPECT_FALSE(isMountPoint(folder("REAL")));
    EXPECT_TRUE(isRegularFile(folder("FILE")));
    EXPECT_FALSE(isRegularFile(folder("REAL")));
}

// Returning false from this hook makes writeFileAtomic give up before the replacement and report
// failure.
bool abandonWrite(const fs::path&) { return false; }

TEST_F(SaveStorage, WritesReplaceWholeFilesOrNothing) {
    const fs::path file = folder("S") / "DATA.BIN";
    fs::create_directories(file.parent_path());
    const Bytes first = pattern(3000, 1);
    ASSERT_TRUE(writeFileAtomic(file, first.data(), first.size()));
    Bytes read;
    ASSERT_TRUE(readWholeFile(file, read));
    EXPECT_EQ(read, first);

    // A write interrupted before it replaces the file leaves the old one and no stray file.
    setAtomicWriteHookForTesting(abandonWrite);
    const Bytes second = pattern(10, 2);
    EXPECT_FALSE(writeFileAtomic(file, second.data(), second.size()));
    setAtomicWriteHookForTesting(nullptr);
    EXPECT_EQ(readFile(file), first);
    EXPECT_EQ(listDirectory(file.parent_path()).size(), 1u);

    // Null data with size 0 gives an existing, empty file that reads successfully, unlike a
    // missing one, which fails below.
    ASSERT_TRUE(writeFileAtomic(file, nullptr, 0));
    ASSERT_TRUE(readWholeFile(file, read));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(fs::exists(file));

    // A file larger than guest RAM is never held (sparse, so the test stays small on disk).
    std::filesystem::resize_file(file, 0x02000001);
    EXPECT_FALSE(readWholeFile(file, read));
    // The limit itself is still allowed: 0x02000000 bytes (32 MB) are read, one more is not.
    std::filesystem::resize_file(file, 0x02000000);
    EXPECT_TRUE(readWholeFile(file, read));
    EXPECT_EQ(read.size(), 0x02000000u);

    EXPECT_FALSE(writeFileAtomic(folder("NOFOLDER") / "X", first.data(), 1));
    EXPECT_FALSE(readWholeFile(folder("NOFOLDER") / "X", read));
}

TEST_F(SaveStorage, SaveSfoAndSecureNames) {
    const fs::path f = folder("S");
    bool ok = true;
    EXPECT_TRUE(readSaveSfo(f, &ok).empty());
    EXPECT_FALSE(ok);

    SfoTable t;
    setSfoString(t, "A", "a", 4);
    Bytes list(kFileListSize, 0);
    std::memcpy(list.data(), "DATA.BIN", 8);
    // Entries are 32 bytes apart, so this is the third; the zeroed second one is skipped without
    // ending the list.
    std::memcpy(list.data() + 64, "ABCDEFGHIJKLMNOP", 16); // 13 bytes count, no NUL among them
    setSfoBinary(t, "SAVEDATA_FILE_LIST", list, kFileListSize);
    Bytes file = writeParamSfo(t);
    writeFile(f / "PARAM.SFO", file);
    const SfoTable back = readSaveSfo(f, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readSecureFileList(back), (std::vector<std::string>{"DATA.BIN", "ABCDEFGHIJKLM"}));

    // Damaged after the first entry: the first stays, ok says it was not whole.
    file[20 + 16 + 12] = 0xF0;
    // The index follows a 20-byte header with 16 bytes per entry, so these are bytes 12 and 13 of
    // the second entry: the low half of its little-endian data offset, now 0xF0F0 (61680).
    file[20 + 16 + 13] = 0xF0;
    writeFile(f / "PARAM.SFO", file);
    EXPECT_EQ(readSaveSfo(f, &ok).size(), 1u);
    EXPECT_FALSE(ok);

    SfoTable small;
    Bytes forty(40, 0);
    std::memcpy(forty.data(), "ONE", 3);
    std::memcpy(forty.data() + 32, "TWO", 3); // no whole entry
    small["SAVEDATA_FILE_LIST"] = SfoValue{kSfoBinary, forty, 40};
    // 40 bytes hold one 32-byte entry and 8 bytes over; TWO lies in that remainder and is ignored.
    EXPECT_EQ(readSecureFileList(small), (std::vector<std::string>{"ONE"}));
    EXPECT_TRUE(readSecureFileList({}).empty());
}

TEST_F(SaveStorage, DateRecordsInLocalTime) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the zone is chosen with TZ, which only the C library reads; Windows takes the system's zone";
#endif
    // The child keeps the TZ change out of the other tests, and its exit code names the failed
    // check: 2 date fields, 3 microseconds, 4 record not zeroed. In TZ notation JST-9 is nine
    // hours ahead of UTC.
    kt3test::ChildResult child = kt3test::runInChild([] {
        kt3test::setEnvironment("TZ", "JST-9");
        // 2024-01-01 18:04:05.678901 UTC is 2024-01-02 03:04:05 in Japan.
        const u64 unixMicros = 1704132245ull * 1000000 + 678901;
        // The argument counts 100 ns ticks from 1601; 11644473600 seconds of it lead up to 1970.
        // The 3 odd ticks are under a microsecond and must be dropped.
        writeGuestDateTime(kGuestData, (unixMicros + 11644473600000000ull) * 10 + 3);
        const u16 expected[6] = {2024, 1, 2, 3, 4, 5};
        if (std::memcmp(guest(kGuestData), expected, 12) != 0) std::exit(2);
        if (guestWord(kGuestData + 12) != 678901) std::exit(3);
        // Filled with 0xEE so that the zeros checked below must come from the call.
        std::memset(guest(kGuestData), 0xEE, 16);
        writeGuestDateTime(kGuestData, 5); // before the host's clock begins
        for (int i = 0; i < 16; ++i) {
            if (guest(kGuestData)[i] != 0) std::exit(4);
        }
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0) << child.standardError;
}

} // namespace

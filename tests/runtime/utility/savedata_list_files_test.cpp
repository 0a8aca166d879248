/*
 * Checks the two requests that report saves to the game: one lists a game's save folders, the
 * other sorts the files of one save into secure, normal and system arrays. Both read limits and
 * array addresses from a record in guest memory and write counts and entries back. Marker values
 * put there beforehand show which words and entries were left untouched.
 */
#include "runtime/utility/savedata_list_files.h"

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

constexpr u32 kRecord = 0x08820000;
constexpr u32 kEntries = 0x08821000;

class SavedataListFiles : public SaveTest {
protected:
    // PARAM.SFO and the files of a save; secure names go into its file list.
    void makeSave(const std::string& name, const std::vector<std::string>& files,
                  const std::vector<std::string>& secure = {}) {
        SfoTable t;
        setSfoString(t, "TITLE", name, 128);
        Bytes list(kFileListSize, 0);
        // Each name takes a 32-byte slot in the list, and the zeros already there pad the shorter
        // ones.
        for (size_t i = 0; i < secure.size(); ++i)
            std::memcpy(&list[32 * i], secure[i].data(), secure[i].size());
        setSfoBinary(t, "SAVEDATA_FILE_LIST", list, kFileListSize);
        writeFile(folder(name) / "PARAM.SFO", writeParamSfo(t));
        // A file is ten times as long as its name, so DATA.BIN with 8 characters gets 80 bytes.
        for (const std::string& f : files) writeFile(folder(name) / f, pattern(f.size() * 10, 1));
    }
    void listRequest(const std::string& game, const std::string& save, u32 maxCount,
                     u32 entries = kEntries) {
        block(1536);
        names(game, save, "");
        field(sd::kIdList, kRecord);
        // The record holds the largest count, the count written back and the address of the array.
        // The second word starts as a marker, so a request that writes nothing can be told from
        // one that finds nothing.
        setGuestWord(kRecord, maxCount);
        setGuestWord(kRecord + 4, 0xDEAD);
        setGuestWord(kRecord + 8, entries);
        // Fills room for eight 72-byte entries, so an entry that was not written still starts with
        // 0xEE.
        std::memset(guest(kEntries), 0xEE, 72 * 8);
        take();
    }
    std::vector<std::string> listedNames(u32 count) const {
        std::vector<std::string> names;
        // The save name fills the last 20 bytes of a 72-byte entry, from offset 52.
        for (u32 i = 0; i < count; ++i) names.push_back(guestText(kEntries + 72 * i + 52, 20));
        return names;
    }
    // A FILES request for KT2TEST00/0000 with arrays for every class.
    void filesRequest(u32 maxSecure = 4, u32 maxNormal = 4, u32 maxSystem = 5) {
        block(1536);
        names("KT2TEST00", "0000", "");
        field(sd::kFileList, kRecord);
        // Three limits, three counts to be written back and three array addresses, in the order
        // secure, normal, system. The counts therefore lie at offsets 12, 16 and 20, and the
        // addresses start at 24.
        const u32 words[9] = {maxSecure, maxNormal, maxSystem,         0xDEAD,           0xDEAD,
                              0xDEAD,    kEntries,  kEntries + 0x1000, kEntries + 0x2000};
        std::memcpy(guest(kRecord), words, sizeof words);
        take();
    }
    std::vector<std::string> fileNames(u32 array, u32 count) const {
        std::vector<std::string> names;
        // The file name fills the last 16 bytes of an 80-byte entry, from offset 64.
        for (u32 i = 0; i < count; ++i) names.push_back(guestText(array + 80 * i + 64, 16));
        return names;
    }
};

TEST_F(SavedataListFiles, ListFindsTheGamesSavesIgnoringCase) {
    makeSave("KT2TEST000001", {});
    makeSave("KT2TEST000000", {});
    makeSave("kt2test009999", {});
    makeSave("OTHER0000000", {});
    writeFile(folder("KT2TEST00FILE"), {1}); // a file, not a save
    fs::last_write_time(folder("KT2TEST000000") / "PARAM.SFO",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    listRequest("KT2TEST00", "<>", 10);
    watchLog("LIST KT2TEST00*: 3 entries");
    savedataList();
    EXPECT_EQ(logHits(), 1u);
    ASSERT_EQ(guestWord(kRecord + 4), 3u);
    // The saves were made in another order, so the list is sorted, and the game name is cut off
    // even where its case differs.
    EXPECT_EQ(listedNames(3), (std::vector<std::string>{"0000", "0001", "9999"}));
    EXPECT_EQ(guestWord(kEntries), 0x11FFu);
    // The modification time is that of PARAM.SFO, over a year back.
    const u16 thisYear =
        static_cast<u16>(guest(kEntries + 72 + 36)[0] | guest(kEntries + 72 + 37)[0] << 8);
    // The year is a little-endian 16-bit value at offset 36 of an entry. Entry 0 is save 0000, set
    // back 400 days, which is always an earlier calendar year than that of entry 1.
    const u16 saveYear = static_cast<u16>(guest(kEntries + 36)[0] | guest(kEntries + 37)[0] << 8);
    EXPECT_GE(thisYear, 2024);
    EXPECT_LT(saveYear, thisYear);
    EXPECT_EQ(guest(kEntries + 72 * 3)[0], 0xEE);

    listRequest("KT2TEST00", "<>", 1);
    savedataList();
    // The count is that of the entries written, not of the three saves that match.
    EXPECT_EQ(guestWord(kRecord + 4), 1u);
    EXPECT_EQ(guest(kEntries + 72)[0], 0xEE);

    listRequest("KT2TEST00", "000?", 10);
    savedataList();
    EXPECT_EQ(guestWord(kRecord + 4), 2u);

    // An array that runs out of guest memory ends the list.
    listRequest("KT2TEST00", "<>", 10, kRamEnd - 72 * 2);
    // Three saves match, but only two 72-byte entries fit before the end of memory.
    savedataList();
    EXPECT_EQ(guestWord(kRecord + 4), 2u);

    // Wildcards in the game name can match a folder shorter than the game name.
    makeSave("AB", {});
    // The game name has four characters and the folder AB only two, so cutting off the prefix must
    // stop at the end of the folder name and leave an empty save name.
    listRequest("A*B*", "", 10);
    savedataList();
    ASSERT_EQ(guestWord(kRecord + 4), 1u);
    EXPECT_EQ(listedNames(1), (std::vector<std::string>{""}));
}

TEST_F(SavedataListFiles, ListWithoutUsableRecordWritesNothing) {
    makeSave("KT2TEST000000", {});
    // The 1500-byte block has a good record address but is too short for the request. The
    // 1536-byte one points to a record with only 8 of its 12 bytes in memory.
    for (const u32 size : {1500u, 1536u}) {
        listRequest("KT2TEST00", "<>", 10);
        block(size);
        names("KT2TEST00", "<>", "");
        field(sd::kIdList, size == 1536 ? kRamEnd - 8 : kRecord);
        // Taken again, because listRequest() took the request before the block was replaced.
        take();
        savedataList();
        EXPECT_EQ(guestWord(kRecord + 4), 0xDEADu) << size;
    }
}

TEST_F(SavedataListFiles, FilesSortsASavesFilesIntoClasses) {
    // DATA.BIN and data.bin differ only in case. Whether the host keeps one file or two, they must
    // come out as a single secure entry.
    makeSave("KT2TEST000000", {"DATA.BIN", "EXTRA.BIN", "ICON0.PNG", "data.bin"}, {"DATA.BIN"});
    // Folders inside a save are not files and must not be counted in any class.
    fs::create_directories(folder("KT2TEST000000") / "SUB");
    filesRequest();
    watchLog("FILES KT2TEST000000: 1 secure, 1 normal, 2 system");
    ASSERT_EQ(savedataFiles(), kSavedataOk);
    EXPECT_EQ(logHits(), 1u);
    EXPECT_EQ(guestWord(kRecord + 12), 1u);
    EXPECT_EQ(guestWord(kRecord + 16), 1u);
    EXPECT_EQ(guestWord(kRecord + 20), 2u);
    EXPECT_EQ(fileNames(kEntries, 1), (std::vector<std::string>{"DATA.BIN"}));
    EXPECT_EQ(fileNames(kEntries + 0x1000, 1), (std::vector<std::string>{"EXTRA.BIN"}));
    EXPECT_EQ(fileNames(kEntries + 0x2000, 2),
              (std::vector<std::string>{"ICON0.PNG", "PARAM.SFO"}));
    EXPECT_EQ(guestWord(kEntries), 0x21FFu);
    EXPECT_EQ(guestWord(kEntries + 8), 80u); // the fixture's file size
    EXPECT_EQ(guestWord(kEntries + 12), 0u);
    EXPECT_EQ(copyWord(sd::kBind), 1021u);
    EXPECT_EQ(guestWord(kBlock + sd::kBind), 1021u); // written through at once

    // A full array stops counting its class; an entry past guest memory is counted, not written.
    filesRequest(4, 0, 1);
    // Moves the secure array to 40 bytes before the end of memory, where an 80-byte entry does not
    // fit.
    setGuestWord(kRecord + 24, kRamEnd - 40);
    setGuestWord(kRamEnd - 40, 0xEEEEEEEE);
    ASSERT_EQ(savedataFiles(), kSavedataOk);
    EXPECT_EQ(guestWord(kRecord + 12), 1u);
    EXPECT_EQ(guestWord(kRecord + 16), 0u);
    EXPECT_EQ(guestWord(kRecord + 20), 1u);
    EXPECT_EQ(guestWord(kRamEnd - 40), 0xEEEEEEEEu);
}

TEST_F(SavedataListFiles, FilesFailures) {
    makeSave("KT2TEST000000", {"DATA.BIN"});
    writeFile(folder("KT2TEST000001") / "DATA.BIN", {1});
    // These 40 bytes are no valid PARAM.SFO, so this save counts as damaged, while the one above
    // has none at all.
    writeFile(folder("KT2TEST000002") / "PARAM.SFO", pattern(40, 2));
    struct Case {
        const char* what;
        std::function<void(SavedataListFiles&)> change;
        u32 result;
    };
    // Each case breaks one thing in a request that is otherwise good. A limit that is too high is
    // refused only if its array has an address, as the two cases with 100 secure files show.
    const Case cases[] = {
        {"1500-byte block", [](SavedataListFiles& t) { t.block(1500); }, kSavedataNoFileList},
        {"no record", [](SavedataListFiles& t) { t.field(sd::kFileList, 0); }, kSavedataNoFileList},
        {"record past memory", [](SavedataListFiles& t) { t.field(sd::kFileList, kRamEnd - 20); },
         kSavedataNoFileList},
        {"100 secure", [](SavedataListFiles&) { setGuestWord(kRecord, 100); }, kSavedataBadParams},
        {"100 secure, no array",
         [](SavedataListFiles&) {
             setGuestWord(kRecord, 100);
             setGuestWord(kRecord + 24, 0);
         },
         kSavedataOk},
        {"8193 normal", [](SavedataListFiles&) { setGuestWord(kRecord + 4, 8193); },
         kSavedataBadParams},
        {"6 system", [](SavedataListFiles&) { setGuestWord(kRecord + 8, 6); }, kSavedataBadParams},
        {"missing save", [](SavedataListFiles& t) { t.text(sd::kSaveName, "9999"); },
         kSavedataRwNoData},
        {"no PARAM.SFO", [](SavedataListFiles& t) { t.text(sd::kSaveName, "0001"); },
         kSavedataRwBroken},
        {"damaged PARAM.SFO", [](SavedataListFiles& t) { t.text(sd::kSaveName, "0002"); },
         kSavedataRwBroken},
    };
    for (const Case& c : cases) {
        filesRequest();
        c.change(*this);
        // Replacing the block drops the fields set before, so they are filled in again. The
        // refusal then comes from the block size alone.
        if (guestWord(kBlock) == 1500) {
            names("KT2TEST00", "0000", "");
            field(sd::kFileList, kRecord);
        }
        // Comes after the change, which would otherwise miss the copy that savedataFiles() reads.
        take();
        EXPECT_EQ(savedataFiles(), c.result) << c.what;
    }
}

} // namespace

#include "runtime/utility/savedata_erase.h"

#include <gtest/gtest.h>

#include "runtime/utility/savedata_load_save.h"
#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

class SavedataErase : public SaveTest {
protected:
    // A secure save of DATA.BIN in KT2TEST000000, made the way a game makes one, and EXTRA.BIN.
    void SetUp() override {
        SaveTest::SetUp();
        names("KT2TEST00", "0000", "DATA.BIN");
        data(kGuestData, pattern(64, 1), 64, 64);
        text(sd::kTitle, "Title");
        take();
        ASSERT_EQ(savedataSave("0000", true), kSavedataOk);
        writeFile(save() / "EXTRA.BIN", pattern(8, 2));
    }
    fs::path save() const { return folder("KT2TEST000000"); }
    void eraseRequest(const std::string& saveName, const std::string& file, u32 mode = 19) {
        block(1536);
        names("KT2TEST00", saveName, file);
        field(sd::kMode, mode);
        take();
    }
};

TEST_F(SavedataErase, EraseRemovesTheFileAndItsListEntry) {
    const SfoTable before = sfoOf("KT2TEST000000");
    eraseRequest("0000", "DATA.BIN");
    EXPECT_EQ(savedataErase(), kSavedataOk);
    EXPECT_FALSE(fs::exists(save() / "DATA.BIN"));
    SfoTable after = sfoOf("KT2TEST000000");
    EXPECT_EQ(after.at("SAVEDATA_FILE_LIST").bytes, Bytes(kFileListSize, 0));
    after.erase("SAVEDATA_FILE_LIST");
    SfoTable expected = before;
    expected.erase("SAVEDATA_FILE_LIST");
    EXPECT_EQ(after, expected);

    // A file the list does not name goes; PARAM.SFO is rewritten with the same content.
    const Bytes sfo = readFile(save() / "PARAM.SFO");
    eraseRequest("0000", "EXTRA.BIN", 20);
    EXPECT_EQ(savedataErase(), kSavedataOk);
    EXPECT_FALSE(fs::exists(save() / "EXTRA.BIN"));
    EXPECT_EQ(readFile(save() / "PARAM.SFO"), sfo);
}

TEST_F(SavedataErase, EraseRefusals) {
    writeFile(folder("KT2TEST000001") / "DATA.BIN", {1});
    // Where the host makes no links (wine), the linked save is missing, which is refused alike.
    kt3test::makeSymlink(save(), folder("KT2TEST00LINK"));
    fs::create_directories(save() / "SUB");
    struct Case {
        const char* what;
        std::string save, file;
        u32 result;
    };
    const Case cases[] = {
        {"no file name", "0000", "", kSavedataOk},
        {"missing file", "0000", "NOPE.BIN", kSavedataRwNotFound},
        {"climbing file", "0000", "..", kSavedataRwNotFound},
        {"a folder, not a file", "0000", "SUB", kSavedataRwNotFound},
        {"missing save", "9999", "DATA.BIN", kSavedataRwNoData},
        {"linked save", "LINK", "DATA.BIN", kSavedataRwNoData},
        {"no PARAM.SFO, before the file is looked at", "0001", "DATA.BIN", kSavedataRwBroken},
    };
    const Bytes sfo = readFile(save() / "PARAM.SFO");
    for (const Case& c : cases) {
        eraseRequest(c.save, c.file);
        EXPECT_EQ(savedataErase(), c.result) << c.what;
        EXPECT_TRUE(fs::exists(save() / "DATA.BIN")) << c.what;
        EXPECT_TRUE(fs::exists(folder("KT2TEST000001") / "DATA.BIN")) << c.what;
        EXPECT_EQ(readFile(save() / "PARAM.SFO"), sfo) << c.what;
    }
}

TEST_F(SavedataErase, DamagedParamSfoIsRewrittenOnlyWithItsFileList) {
    // Damaged after its first entry (CATEGORY): no file list among what can be read.
    Bytes sfo = readFile(save() / "PARAM.SFO");
    sfo[20 + 16 + 12] = 0xF0;
    sfo[20 + 16 + 13] = 0xF0;
    writeFile(save() / "PARAM.SFO", sfo);
    eraseRequest("0000", "EXTRA.BIN");
    EXPECT_EQ(savedataErase(), kSavedataOk);
    EXPECT_FALSE(fs::exists(save() / "EXTRA.BIN"));
    EXPECT_EQ(readFile(save() / "PARAM.SFO"), sfo);
}

TEST_F(SavedataErase, EraseChangesNothingWhenParamSfoCannotBeRead) {
    // PARAM.SFO past the largest file a save may hold cannot be read, as on a failing disk, and may
    // list the file (sparse, so the test stays small on disk).
    fs::resize_file(save() / "PARAM.SFO", kMaxSaveFileBytes + 1);
    eraseRequest("0000", "DATA.BIN");
    watchLog("PARAM.SFO cannot be read");
    EXPECT_EQ(savedataErase(), kSavedataRwBroken);
    EXPECT_EQ(logHits(), 1u);
    EXPECT_TRUE(fs::exists(save() / "DATA.BIN"));
    EXPECT_TRUE(fs::exists(save() / "EXTRA.BIN"));
    EXPECT_EQ(fs::file_size(save() / "PARAM.SFO"), kMaxSaveFileBytes + 1);
}

TEST_F(SavedataErase, DeleteRemovesWholeFolders) {
    fs::create_directories(save() / "SUB" / "DEEPER");
    writeFile(save() / "SUB" / "DEEPER" / "X", {1});
    eraseRequest("0000", "", 21);
    watchLog("deleted KT2TEST000000");
    EXPECT_TRUE(deleteSaveFolder("KT2TEST000000"));
    EXPECT_EQ(logHits(), 1u);
    EXPECT_FALSE(fs::exists(save()));
    EXPECT_TRUE(fs::is_directory(root_));
    EXPECT_FALSE(deleteSaveFolder("KT2TEST000000"));
}

TEST_F(SavedataErase, DeleteRefusals) {
    fs::create_directories(temp_ / "outside");
    writeFile(temp_ / "outside" / "KEEP", {1});
    // Where the host makes no links (wine), the linked save is missing, which is refused alike.
    kt3test::makeSymlink(temp_ / "outside", folder("KT2TEST00LINK"));
    struct Case {
        const char* what;
        std::string game, folder;
        u32 mode;
        bool deleted;
    };
    const Case cases[] = {
        {"empty name", "KT2TEST00", "", 21, false},
        {"climbing name", "KT2TEST00", "..", 21, false},
        {"name with a separator", "KT2TEST00", "KT2TEST000000/..", 21, false},
        {"linked folder", "KT2TEST00", "KT2TEST00LINK", 21, false},
        {"no game name", "", "KT2TEST000000", 9, false},
        {"no game name in a single-save dialog", "", "KT2TEST000000", 10, false},
        {"list-all delete takes whole folder names", "", "KT2TEST000000", 7, true},
    };
    for (const Case& c : cases) {
        block(1536);
        text(sd::kGameName, c.game);
        field(sd::kMode, c.mode);
        take();
        EXPECT_EQ(deleteSaveFolder(c.folder), c.deleted) << c.what;
        EXPECT_EQ(fs::exists(save()), !c.deleted) << c.what;
        EXPECT_TRUE(fs::exists(temp_ / "outside" / "KEEP")) << c.what;
        EXPECT_TRUE(fs::is_directory(root_)) << c.what;
    }
}

} // namespace

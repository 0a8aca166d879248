/*
 * These tests check which save slots a request offers, what each slot knows about its folder, and
 * where the list opens. A request is written to guest memory and handed over with take(), and
 * collectSaveSlots() then turns it and the folders on the stick into the slots of the shared
 * dialog state. refreshSaveSlots() and pickListFocus() work on that same state, so they need a
 * collection before them.
 */
#include "runtime/utility/savedata_slots.h"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/utility/savedata_dialog.h"
#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

constexpr u32 kNameList = kGuestData + 0x8000;

class SaveSlotsTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        // The dialog state outlives a single test, so it is emptied here to keep slots and focus
        // from leaking into the next one.
        savedataDialog() = {};
        writeFile(folder("KT2TEST000000") / "PARAM.SFO", pattern(40, 1));
        writeFile(folder("KT2TEST000000") / "DATA.BIN", pattern(100, 2));
        writeFile(folder("KT2TEST000002") / "PARAM.SFO", pattern(40, 3));
        writeFile(folder("OTHERGAME0001") / "PARAM.SFO", pattern(40, 4));
        writeFile(folder("KT2TEST00BROKEN") / "DATA.BIN", pattern(10, 5)); // no PARAM.SFO
        writeFile(root_ / "LOOSE.BIN", pattern(4, 6));                     // a file, not a save
    }
    // The names of the slots that a request of this mode, save name and name list offers.
    std::string slotsFor(u32 mode, const std::string& save, const std::vector<std::string>& list) {
        block(1536);
        names("KT2TEST00", save, "DATA.BIN");
        field(sd::kMode, mode);
        if (!list.empty()) {
            // One row more than the list has names is zeroed. The empty row ends the list, and the
            // zeros also end each name, which is copied without a NUL.
            std::memset(guest(kNameList), 0, 20 * (list.size() + 1));
            for (size_t i = 0; i < list.size(); ++i)
                std::memcpy(guest(kNameList + 20 * i), list[i].data(), list[i].size());
            field(sd::kSaveNameList, kNameList);
        }
        take();
        collectSaveSlots();
        std::string text;
        for (const SaveSlot& s : savedataDialog().slots) {
            if (!text.empty()) text += ' ';
            text += s.saveName + (s.exists ? "" : "(new)");
        }
        return text;
    }
};

TEST_F(SaveSlotsTest, EachModeOffersTheSlotsItCanWorkOn) {
    struct Case {
        const char* what;
        u32 mode;
        const char* save;
        std::vector<std::string> list;
        const char* slots;
    };
    // Modes 4, 5 and 6 work from the name list, while 2, 3 and 10 ignore it and take the request's
    // own save. "<>" expands to the saves of the game that are not offered yet, so "0002" before
    // it keeps its place and is not repeated. Mode 7 ignores both names and game, which is why
    // OTHERGAME0001 appears only there. LOOSE.BIN is in no row, since only folders count.
    const Case cases[] = {
        {"list load skips missing", 4, "", {"0000", "0001", ""}, "0000"},
        {"list save offers a new row", 5, "", {"0000", "0001", ""}, "0000 0001(new)"},
        {"wildcard: every save of the game, no new one", 5, "", {"<>"}, "0000 0002 BROKEN"},
        {"wildcard after a name", 6, "", {"0002", "<>"}, "0002 0000 BROKEN"},
        {"an empty first name is no list", 5, "0009", {""}, "0009(new)"},
        {"a name twice is offered once", 5, "", {"0001", "0001"}, "0001(new)"},
        {"names that leave the folder are skipped",
         5,
         "",
         {"..", "A/B", "C:D", ".", "0000"},
         "0000"},
        {"list delete with the request's own save", 6, "0002", {}, "0002"},
        {"all delete: every folder by its whole name",
         7,
         "0000",
         {"0001"},
         "KT2TEST000000 KT2TEST000002 KT2TEST00BROKEN OTHERGAME0001"},
        {"load of a missing save", 2, "0001", {"0000"}, "0001(new)"},
        {"save", 3, "0000", {"0002"}, "0000"},
        {"delete of a missing save", 10, "0005", {}, "0005(new)"},
        {"save of no name", 3, "<>", {}, "(new)"}, // the game's own folder name: not there
    };
    for (const Case& c : cases) EXPECT_EQ(slotsFor(c.mode, c.save, c.list), c.slots) << c.what;
}

TEST_F(SaveSlotsTest, ANameListRunningPastGuestMemoryStopsBeforeIt) {
    block(1536);
    names("KT2TEST00", "", "DATA.BIN");
    field(sd::kMode, 5);
    // A row is 20 bytes, so the second one would end 10 bytes past the memory.
    const u32 last = kRamEnd - 30; // one whole name, the next would cross the end
    // The characters "0002" still lie inside memory, but their row does not, so they must not be
    // offered. The literal is split because a digit right after \0 would be read as part of the
    // escape.
    std::memcpy(guest(last),
                "0000\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                "0002",
                24);
    field(sd::kSaveNameList, last);
    take();
    collectSaveSlots();
    ASSERT_EQ(savedataDialog().slots.size(), 1u);
    EXPECT_EQ(savedataDialog().slots[0].saveName, "0000");
}

TEST_F(SaveSlotsTest, ASlotKnowsItsSizeTimeAndDamage) {
    slotsFor(6, "", {"0000", "BROKEN"});
    const std::vector<SaveSlot>& slots = savedataDialog().slots;
    ASSERT_EQ(slots.size(), 2u);
    // The sum of PARAM.SFO and DATA.BIN, 40 + 100 bytes.
    EXPECT_EQ(slots[0].totalBytes, 140u);
    EXPECT_FALSE(slots[0].corrupted);
    DirEntry sfo;
    ASSERT_TRUE(readEntryAttributes(folder("KT2TEST000000") / "PARAM.SFO", sfo));
    // The time of a slot is that of its PARAM.SFO, not of the folder or the data file.
    EXPECT_EQ(slots[0].mtime, sfo.writeTime);
    EXPECT_TRUE(slots[1].exists);
    // A folder without PARAM.SFO still counts as existing, with its size, but is marked as
    // damaged.
    EXPECT_TRUE(slots[1].corrupted);
    EXPECT_EQ(slots[1].totalBytes, 10u);
}

TEST_F(SaveSlotsTest, RefreshKeepsTheFocusInsideTheList) {
    struct Case {
        s32 focus;
        bool removeOne;
        s32 after;
    };
    // The focus is clamped to the list: with one of three slots removed, 2 becomes 1, the new last
    // row. -3 becomes 0 and 7 becomes 2, while 1 is in range and stays.
    const Case cases[] = {{2, true, 1}, {-3, false, 0}, {1, false, 1}, {7, false, 2}};
    for (const Case& c : cases) {
        slotsFor(6, "", {"<>"});
        ASSERT_EQ(savedataDialog().slots.size(), 3u);
        if (c.removeOne) fs::remove_all(folder("KT2TEST00BROKEN"));
        savedataDialog().focus = c.focus;
        refreshSaveSlots();
        EXPECT_EQ(savedataDialog().focus, c.after) << c.focus;
        // Put back so that the next row starts with three slots again.
        if (c.removeOne) writeFile(folder("KT2TEST00BROKEN") / "DATA.BIN", pattern(10, 5));
    }
    // No slot left: focus 0.
    for (const char* f : {"KT2TEST000000", "KT2TEST000002", "KT2TEST00BROKEN"})
        fs::remove_all(folder(f));
    savedataDialog().focus = 2;
    refreshSaveSlots();
    EXPECT_TRUE(savedataDialog().slots.empty());
    // Clamping to the last index would give -1 for an empty list, so 0 is the rule here.
    EXPECT_EQ(savedataDialog().focus, 0);
}

TEST_F(SaveSlotsTest, TheListOpensOnTheSlotTheFocusWordAsksFor) {
    // Rows: 0000 (older), 0001 (new), 0002 (newer), 0003 (new).
    const fs::path older = folder("KT2TEST000000") / "PARAM.SFO";
    // SetUp writes both saves moments apart. A full day between them keeps their order clear of
    // the file system's time resolution.
    fs::last_write_time(older, fs::last_write_time(older) - std::chrono::hours(24));
    struct Case {
        u32 blockSize;
        u32 focus;
        s32 index;
    };
    // clang-format off
    const Case cases[] = {
        {1536, 0, 2}, // the request's own save
        {1536, 1, 0}, {1536, 2, 3}, {1536, 3, 2}, {1536, 4, 0}, {1536, 5, 0},
        {1536, 6, 2}, {1536, 7, 1}, {1536, 8, 3}, {1536, 9, 0},
        {1500, 2, 3},
        {1480, 2, 2}, // the block ends before the focus word
    };
    // clang-format on
    for (const Case& c : cases) {
        slotsFor(5, "0002", {"0000", "0001", "0002", "0003"});
        // slotsFor always uses a block of 1536 bytes, so the request is written again at the size
        // under test. The slots are not collected anew: pickListFocus() sees the rows from before
        // together with the new request.
        block(c.blockSize);
        names("KT2TEST00", "0002", "DATA.BIN");
        field(sd::kMode, 5);
        // A block of 1480 bytes has no focus word. Its row then expects index 2, the request's own
        // save 0002, just as focus 0 does.
        if (c.blockSize > sd::kFocus) field(sd::kFocus, c.focus);
        take();
        EXPECT_EQ(pickListFocus(), c.index) << c.blockSize << " focus " << c.focus;
    }
}

} // namespace

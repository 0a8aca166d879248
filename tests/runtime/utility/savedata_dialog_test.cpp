/*
 * Plays both the game and the player against the savedata dialog. A test lays out a request in
 * guest memory, InitStart and the Update calls move the dialog on, and the player's answer is
 * written into the shared dialogState() for the next Update to take. After each step the checks
 * look at the published screen, the dialog's status and the save folders on disk. Request fields
 * have to be filled before open(), and a loop must call restart() at the top of each pass, because
 * dialog, clock and request block outlive one request.
 */
#include "runtime/utility/savedata_dialog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "runtime/utility/sfo_table.h"
#include "save_fixture.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;

constexpr const char* kGame = "KT2TEST00";
// A payload at kGuestData has 0x8000 bytes before it reaches the name list. The 0x40000-byte
// payload of the failed-save test spans all three buffers, so that test cannot use them as well.
constexpr u32 kNameList = kGuestData + 0x8000;
constexpr u32 kIconBuf = kGuestData + 0x9000;
constexpr u32 kLoadBuf = kGuestData + 0xA000;

// The values go unchanged into the request's mode word. The enum is unscoped, so they pass as u32
// without a cast.
enum Mode : u32 {
    kLoad = 2,
    kSave = 3,
    kListLoad = 4,
    kListSave = 5,
    kListDelete = 6,
    kListAllDelete = 7,
    kDelete = 10,
};

// "YYYY/MM/DD  hh:mm" of a file written in this century.
bool looksLikeDate(const std::string& t) {
    // A 'd' stands for a digit and every other character for itself, so "2024/05/01  12:34" fits
    // with its 17 characters and two spaces. Only the form is checked: month 99 would pass too.
    const std::string shape = "dddd/dd/dd  dd:dd";
    // The length has to be compared first, because the loop indexes shape by the length of t.
    if (t.size() != shape.size() || t.compare(0, 2, "20") != 0) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative char values.
        const bool digit = std::isdigit(static_cast<unsigned char>(t[i])) != 0;
        if (shape[i] == 'd' ? !digit : t[i] != shape[i]) return false;
    }
    return true;
}

// Steps shared by the dialog tests, used in the order request() or restart(), extra fields,
// open(), then answer() or pick() for each screen, and expectFinished() at the end.
class SaveDialogTest : public DialogTest {
protected:
    // A save folder with PARAM.SFO and its data file.
    void makeSave(const std::string& folderName, const std::string& saveTitle,
                  const Bytes& payload = pattern(100, 1)) {
        SfoTable t;
        setSfoString(t, "TITLE", "Kestrada III", 128);
        setSfoString(t, "SAVEDATA_TITLE", saveTitle, 128);
        // The detail names its folder, so a test can tell which save a row was read from.
        setSfoString(t, "SAVEDATA_DETAIL", "detail of " + folderName, 1024);
        writeFile(folder(folderName) / "PARAM.SFO", writeParamSfo(t));
        writeFile(folder(folderName) / "DATA.BIN", payload);
    }
    // A request of this mode for the test game's save.
    void request(u32 mode, const std::string& save = "0000") {
        names(kGame, save, "DATA.BIN");
        field(sd::kMode, mode);
        // The marker shows that a result checked later was stored by the dialog and not left over
        // in the block.
        field(sd::kResult, 0xDEADBEEF);
    }
    // A fresh request of this mode after the one before, for cases in a loop.
    void restart(u32 mode) {
        // The earlier dialog goes first, then the clock returns to kT0, since open() jumps to a
        // fixed time after it. The block must be laid out before request() fills its fields.
        resetDialogsForTesting();
        at(kT0);
        block(1536);
        request(mode);
    }
    void nameList(const std::vector<std::string>& list) {
        // One 20-byte entry more than the list is cleared, 60 bytes for two names, which leaves an
        // empty name after the last one. The zeros also end the shorter names, because memcpy
        // below copies no terminator.
        std::memset(guest(kNameList), 0, 20 * (list.size() + 1));
        for (size_t i = 0; i < list.size(); ++i) {
            std::memcpy(guest(kNameList + 20 * i), list[i].data(), list[i].size());
        }
        field(sd::kSaveNameList, kNameList);
    }
    // InitStart, the 200 ms of INIT, and the Update that shows the first screen.
    void open() {
        // A failed ASSERT leaves only open(), not the test that called it, so the screen checks
        // after it still run and fail as well.
        ASSERT_EQ(call(kInitStart, kBlock), 0u);
        at(kT0 + 200000);
        ASSERT_EQ(call(kUpdate), 0u);
    }
    // The player's answer, as the overlay leaves it for the next Update.
    void answer(s32 r) {
        // The answer has to be in place before the Update, which is the call that acts on it.
        // expectScreen() later checks that it was taken.
        dialogState().result = r;
        EXPECT_EQ(call(kUpdate), 0u);
    }
    void pick(s32 row) {
        // The row must be set before answer(), which runs the Update at once.
        dialogState().selection = row;
        answer(kDialogResultSelect);
    }
    static DialogOverlayState& overlay() { return dialogState(); }
    static u32 status() { return call(kGetStatus); }
    // The result word as the game sees it (written back when the request ends).
    static u32 guestResult() { return guestWord(kBlock + sd::kResult); }
    // Checks a dialog that is waiting for the player: still running, with the last answer
    // consumed. The message is not compared for a list, so callers pass an empty string there.
    void expectScreen(s32 kind, const std::string& message) {
        EXPECT_EQ(overlay().kind, kind);
        if (kind != kDialogKindSaveList) {
            EXPECT_EQ(overlay().message, message);
        }
        EXPECT_EQ(overlay().result, kDialogResultNone);
        EXPECT_EQ(status(), static_cast<u32>(kDialogRunning));
    }
    // The end of a request must also clear the screen and the phase, so these are checked together
    // with the status and the result word.
    void expectFinished(u32 result) {
        EXPECT_EQ(status(), static_cast<u32>(kDialogFinished));
        EXPECT_EQ(guestResult(), result);
        EXPECT_EQ(overlay().kind, kDialogKindNone);
        EXPECT_EQ(savedataDialog().phase, kPhaseNone);
    }
};

// Each step to a larger unit divides by 1024 and rounds up, so 1536 bytes become 2 KB while 458752
// are exactly 448 KB. TB is the last unit: 2^50 bytes stay 1024 TB, and 2^64 - 1 bytes round up to
// 2^24 = 16777216 TB.
TEST(SaveSizeText, RoundsUpAtEveryUnit) {
    const struct {
        u64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1536, "2 KB"},
        {458752, "448 KB"},
        {1048576, "1 MB"},
        {1048577, "2 MB"}, // 1025 KB is rounded up once more
        {1ull << 40, "1 TB"},
        {1ull << 50, "1024 TB"},
        {~0ull, "16777216 TB"}, // no overflow in the rounding
    };
    for (const auto& c : cases) EXPECT_EQ(saveSizeText(c.bytes), c.text) << c.bytes;
}

TEST_F(SaveDialogTest, LoadAsksThenLoadsOrEndsCancelled) {
    const Bytes payload = pattern(100, 9);
    struct Case {
        s32 answer;
        u32 result;
        bool loaded;
    };
    const Case cases[] = {
        {kDialogResultYes, kSavedataOk, true},
        {kDialogResultNo, kSavedataCancelled, false},
        {kDialogResultBack, kSavedataCancelled, false},
    };
    makeSave("KT2TEST000000", "Chapter 1", payload);
    for (const Case& c : cases) {
        restart(kLoad);
        // The Yes case leaves the payload in this buffer. Without clearing it, the two cancelled
        // cases would find the bytes and look as if they had loaded.
        std::memset(guest(kLoadBuf), 0, 256);
        data(kLoadBuf, {}, 256, 0);
        open();
        expectScreen(kDialogKindQuestion, "Do you want to load this data?");
        EXPECT_TRUE(overlay().yesSelected);
        EXPECT_EQ(overlay().title, "Load");
        EXPECT_EQ(overlay().subtitle, "Kestrada III"); // from the save, the request has none
        EXPECT_EQ(overlay().cardIndex, 0);
        // An ASSERT, because the next line indexes the first entry.
        ASSERT_EQ(overlay().entries.size(), 1u);
        EXPECT_EQ(overlay().entries[0].saveTitle, "Chapter 1");

        answer(c.answer);
        // Only a finished load shows a message to close. No and Back end the request straight from
        // the question.
        if (c.loaded) {
            expectScreen(kDialogKindMessage, "Loading completed.");
            answer(kDialogResultOk);
        }
        expectFinished(c.result);
        // One comparison serves both outcomes: the buffer must equal the payload after Yes and
        // must differ from it after No or Back.
        EXPECT_EQ(Bytes(guest(kLoadBuf), guest(kLoadBuf) + 100) == payload, c.loaded);
    }
}

TEST_F(SaveDialogTest, SingleSaveModesWithNothingToWorkOnSayWhy) {
    struct Case {
        const char* what;
        u32 mode;
        bool corrupt; // a folder without PARAM.SFO instead of no folder
        u32 result;
        const char* message;
    };
    // The list modes get no name list and find no save, so a message takes the place of an empty
    // list. Loading and deleting show the same text for missing data but end with their own result
    // codes.
    const Case cases[] = {
        {"load missing", kLoad, false, kSavedataLoadNoData, "There is no saved data."},
        {"load corrupted", kLoad, true, kSavedataLoadBroken, "The saved data is corrupted."},
        {"delete missing", kDelete, false, kSavedataAutoDeleteNoData, "There is no saved data."},
        {"list load, none", kListLoad, false, kSavedataLoadNoData, "There is no saved data."},
        {"list delete, none", kListDelete, false, kSavedataAutoDeleteNoData,
         "There is no saved data."},
    };
    for (const Case& c : cases) {
        // Each case starts without the folder. The corrupted one then gets only a data file, so
        // PARAM.SFO is what it lacks.
        fs::remove_all(folder("KT2TEST000000"));
        if (c.corrupt) writeFile(folder("KT2TEST000000") / "DATA.BIN", pattern(10, 1));
        restart(c.mode);
        open();
        expectScreen(kDialogKindMessage, c.message);
        answer(kDialogResultOk);
        expectFinished(c.result);
        if (c.corrupt) {
            // Refusing to load a corrupted save must not remove what is left of it.
            EXPECT_TRUE(fs::exists(folder("KT2TEST000000") / "DATA.BIN")) << c.what;
        }
    }
}

TEST_F(SaveDialogTest, SaveAsksAndWritesANewSave) {
    const Bytes payload = pattern(300, 4);
    request(kSave);
    // Nothing is on disk yet, so the game title on the card can only come from the request.
    text(sd::kTitle, "Kestrada III");
    data(kGuestData, payload, 300, 300);
    open();
    expectScreen(kDialogKindQuestion, "Do you want to save the data?");
    EXPECT_TRUE(overlay().yesSelected);
    EXPECT_EQ(overlay().title, "Save");
    ASSERT_EQ(overlay().entries.size(), 1u);
    EXPECT_EQ(overlay().entries[0].saveTitle, "New Saved Data");
    EXPECT_EQ(overlay().entries[0].gameTitle, "Kestrada III");

    answer(kDialogResultYes);
    expectScreen(kDialogKindMessage, "Saving completed.");
    // The card now shows the save as it lies on the memory stick.
    ASSERT_EQ(overlay().entries.size(), 1u);
    EXPECT_TRUE(overlay().entries[0].exists);
    EXPECT_FALSE(overlay().entries[0].sizeText.empty());
    answer(kDialogResultOk);
    expectFinished(kSavedataOk);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), payload);
}

TEST_F(SaveDialogTest, OverwriteDefaultsToNoAndNoKeepsTheOldSave) {
    const Bytes old = pattern(100, 1);
    makeSave("KT2TEST000000", "Old", old);
    request(kSave);
    // The new data is as long as the old, so only the content can show whether the old file was
    // kept.
    data(kGuestData, pattern(100, 2), 100, 100);
    open();
    expectScreen(kDialogKindQuestion, "Do you want to overwrite the saved data?");
    EXPECT_FALSE(overlay().yesSelected);
    answer(kDialogResultNo);
    expectFinished(kSavedataCancelled);
    EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), old);
}

TEST_F(SaveDialogTest, AFailedSaveLeavesTheGoodSaveAsItWas) {
    const Bytes old = pattern(100, 1);
    makeSave("KT2TEST000000", "Old", old);
    // The request carries another title, so a PARAM.SFO written before the save failed would
    // differ from this copy.
    const Bytes oldSfo = readFile(folder("KT2TEST000000") / "PARAM.SFO");
    struct Case {
        u32 mode;
        bool backToList;
    };
    for (const Case c : {Case{kSave, false}, Case{kListSave, true}}) {
        restart(c.mode);
        text(sd::kTitle, "New title");
        // 0x40000 is 262144 bytes, so the 100 bytes held by the old data file could not make up
        // the missing room either.
        data(kGuestData, pattern(0x40000, 2), 0x40000, 0x40000); // needs more than is free
        kt2rt::utility::setHostFreeBytesForTesting(0);
        open();
        // A list needs its row picked first. From there both modes go through the same overwrite
        // question.
        if (c.mode == kListSave) pick(0);
        answer(kDialogResultYes);
        expectScreen(kDialogKindMessage, "There is not enough free space to save.");
        // Read from the dialog's own request, because the game's block gets the result only when
        // the request ends.
        EXPECT_EQ(savedataRequest().word(sd::kResult), kSavedataSaveNoSpace);
        answer(kDialogResultOk);
        if (c.backToList) {
            // The list again, the failure kept until the player backs out.
            expectScreen(kDialogKindSaveList, "");
            // Backing out replaces the stored failure, so the game sees a cancelled request. The
            // single-save mode below ends with the failure itself.
            answer(kDialogResultBack);
            expectFinished(kSavedataCancelled);
        } else {
            expectFinished(kSavedataSaveNoSpace);
        }
        EXPECT_EQ(readFile(folder("KT2TEST000000") / "DATA.BIN"), old);
        EXPECT_EQ(readFile(folder("KT2TEST000000") / "PARAM.SFO"), oldSfo);
    }
}

TEST_F(SaveDialogTest, ListSaveOffersTheExistingSaveAndANewRow) {
    makeSave("KT2TEST000000", "Chapter 1", pattern(1025, 1));
    request(kListSave);
    text(sd::kTitle, "Kestrada III");
    // Only 0000 exists on disk, so 0001 becomes the row for a new save.
    nameList({"0000", "0001"});
    const Bytes icon = pattern(40, 5);
    std::memcpy(guest(kIconBuf), icon.data(), icon.size());
    record(sd::kIcon0, kIconBuf, 40, 40);
    data(kGuestData, pattern(64, 3), 64, 64);
    open();
    expectScreen(kDialogKindSaveList, "");
    EXPECT_EQ(overlay().title, "Save");
    EXPECT_EQ(overlay().subtitle, "Kestrada III");
    ASSERT_EQ(overlay().entries.size(), 2u);
    // This reference and the one to the second row point into overlay().entries, so they are used
    // only before the first pick. The checks after it index the list afresh.
    const SaveListEntry& have = overlay().entries[0];
    EXPECT_TRUE(have.exists);
    EXPECT_EQ(have.saveName, "0000");
    EXPECT_EQ(have.saveTitle, "Chapter 1");
    EXPECT_EQ(have.detail, "detail of KT2TEST000000");
    EXPECT_TRUE(looksLikeDate(have.dateText)) << have.dateText;
    // The row shows the sum of both files, rounded once. Rounding 1025 bytes to 2 KB before adding
    // PARAM.SFO could give a larger figure.
    EXPECT_EQ(have.sizeText,
              saveSizeText(1025 + fs::file_size(folder("KT2TEST000000") / "PARAM.SFO")));
    EXPECT_EQ(have.iconPng, nullptr); // the folder has no ICON0.PNG
    const SaveListEntry& fresh = overlay().entries[1];
    EXPECT_FALSE(fresh.exists);
    EXPECT_EQ(fresh.saveTitle, "New Saved Data");
    EXPECT_EQ(fresh.gameTitle, "Kestrada III");
    EXPECT_TRUE(fresh.dateText.empty() && fresh.sizeText.empty());
    ASSERT_NE(fresh.iconPng, nullptr); // the request's own icon
    EXPECT_EQ(*fresh.iconPng, icon);
    // The two rows need different keys even though one of them has no icon.
    EXPECT_NE(have.iconKey, fresh.iconKey);

    // An existing save asks first, No chosen; No comes back to the same row.
    pick(0);
    expectScreen(kDialogKindQuestion, "Do you want to overwrite the saved data?");
    EXPECT_FALSE(overlay().yesSelected);
    EXPECT_EQ(overlay().cardIndex, 0);
    answer(kDialogResultNo);
    expectScreen(kDialogKindSaveList, "");
    // The focus must survive the way through the question, or the player would land on another
    // row.
    EXPECT_EQ(overlay().selection, 0);

    // The new row saves at once and its card shows the new save.
    pick(1);
    expectScreen(kDialogKindMessage, "Saving completed.");
    EXPECT_EQ(overlay().cardIndex, 1);
    ASSERT_EQ(overlay().entries.size(), 2u);
    EXPECT_TRUE(overlay().entries[1].exists);
    answer(kDialogResultOk);
    expectFinished(kSavedataOk);
    // The request itself names save 0000. The picked row decides the folder, so the data lands
    // under 0001.
    EXPECT_EQ(readFile(folder("KT2TEST000001") / "DATA.BIN"), pattern(64, 3));
}

TEST_F(SaveDialogTest, BackingOutOfTheListEndsCancelled) {
    makeSave("KT2TEST000000", "A");
    // No name list is given. The one save on disk is enough for each of these modes to open its
    // list.
    for (const u32 mode : {kListLoad, kListSave, kListDelete, kListAllDelete}) {
        restart(mode);
        open();
        expectScreen(kDialogKindSaveList, "");
        answer(kDialogResultBack);
        expectFinished(kSavedataCancelled);
    }
    EXPECT_TRUE(fs::exists(folder("KT2TEST000000") / "DATA.BIN"));
}

TEST_F(SaveDialogTest, AnUpdateWithoutAnAnswerChangesNothing) {
    makeSave("KT2TEST000000", "A");
    request(kListLoad);
    open();
    // The counter moves when rows are built, so an equal value afterwards shows that the idle
    // Updates left them alone.
    const u64 keys = overlay().iconKeyCounter;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(kUpdate), 0u);
    expectScreen(kDialogKindSaveList, "");
    EXPECT_EQ(overlay().iconKeyCounter, keys); // the rows were not rebuilt
    EXPECT_EQ(savedataDialog().phase, kPhaseList);
    // An unknown answer must still be consumed, because expectScreen() wants the result back at
    // none, yet it may not close the list.
    answer(99); // no answer the list knows
    expectScreen(kDialogKindSaveList, "");
}

TEST_F(SaveDialogTest, ListLoadFocusesTheLatestAndRefusesCorruptedSaves) {
    makeSave("KT2TEST000000", "Old");
    makeSave("KT2TEST000001", "New", pattern(100, 7));
    writeFile(folder("KT2TEST000002") / "DATA.BIN", pattern(10, 1)); // no PARAM.SFO
    const auto sfo0 = folder("KT2TEST000000") / "PARAM.SFO";
    // File times decide which save is the latest: 0000 goes back 48 hours and 0001 stays new,
    // which makes row 1 the expected focus.
    fs::last_write_time(sfo0, fs::last_write_time(sfo0) - std::chrono::hours(48));
    const auto bad = folder("KT2TEST000002") / "DATA.BIN";
    // This folder has no PARAM.SFO, so its data file is aged by 24 hours instead, to keep the
    // corrupted save from being the latest.
    fs::last_write_time(bad, fs::last_write_time(bad) - std::chrono::hours(24));
    request(kListLoad);
    nameList({"0000", "0001", "0002", "0003"});
    field(sd::kFocus, 3); // the latest save
    data(kLoadBuf, {}, 256, 0);
    open();
    expectScreen(kDialogKindSaveList, "");
    ASSERT_EQ(overlay().entries.size(), 3u); // 0003 does not exist: no row
    EXPECT_EQ(overlay().selection, 1);
    EXPECT_EQ(overlay().entries[2].saveTitle, "Corrupted data");
    EXPECT_TRUE(overlay().entries[2].corrupted);

    // A refused row leads back to the list with the focus still on it, so the player can pick
    // another save in the same request.
    pick(2);
    expectScreen(kDialogKindMessage, "The saved data is corrupted.");
    answer(kDialogResultOk);
    expectScreen(kDialogKindSaveList, "");
    EXPECT_EQ(overlay().selection, 2);
    pick(1); // a load needs no question in a list
    expectScreen(kDialogKindMessage, "Loading completed.");
    answer(kDialogResultBack); // closes a message like OK
    expectFinished(kSavedataOk);
    // Save 0000 holds the default pattern, so these bytes can only come from 0001.
    EXPECT_EQ(Bytes(guest(kLoadBuf), guest(kLoadBuf) + 100), pattern(100, 7));
    // The request started with 0000. The name of the save the player chose is written back to the
    // game's block.
    EXPECT_EQ(guestText(kBlock + sd::kSaveName, 20), "0001");
}

TEST_F(SaveDialogTest, DeleteAsksWithNoChosenAndRemovesTheSave) {
    makeSave("KT2TEST000000", "A");
    request(kDelete);
    open();
    expectScreen(kDialogKindQuestion, "Do you want to delete this data?");
    EXPECT_EQ(overlay().title, "Delete");
    EXPECT_FALSE(overlay().yesSelected);
    answer(kDialogResultYes);
    expectScreen(kDialogKindMessage, "Deletion completed.");
    // The folder is already gone while the message is still open. Closing the message only ends
    // the request.
    EXPECT_FALSE(fs::exists(folder("KT2TEST000000")));
    ASSERT_EQ(overlay().entries.size(), 1u);
    EXPECT_FALSE(overlay().entries[0].exists); // the card shows the save gone
    answer(kDialogResultOk);
    expectFinished(kSavedataOk);
}

TEST_F(SaveDialogTest, ListDeleteOfTheLastRowKeepsTheFocusInTheList) {
    // The title of each save is its number, and the folder is the game name followed by that
    // number.
    for (const char* s : {"0000", "0001", "0002"}) makeSave(std::string(kGame) + s, s);
    request(kListDelete);
    nameList({"<>"});
    open();
    ASSERT_EQ(overlay().entries.size(), 3u);
    pick(2);
    expectScreen(kDialogKindQuestion, "Do you want to delete this data?");
    EXPECT_EQ(overlay().cardIndex, 2);
    answer(kDialogResultYes);
    expectScreen(kDialogKindMessage, "Deletion completed.");
    // Row 2 was the last of three, so after the delete a focus of 2 would point past the two rows
    // left. It moves back to 1, and the card follows it.
    EXPECT_EQ(savedataDialog().slots.size(), 2u);
    EXPECT_EQ(savedataDialog().focus, 1);
    EXPECT_EQ(overlay().entries.size(), 2u);
    EXPECT_EQ(overlay().cardIndex, 1);
    EXPECT_FALSE(fs::exists(folder("KT2TEST000002")));
    EXPECT_TRUE(fs::exists(folder("KT2TEST000001")));
    answer(kDialogResultOk);
    expectFinished(kSavedataOk);
}

TEST_F(SaveDialogTest, AFailedDeleteInAListReturnsToTheList) {
    makeSave("KT2TEST000000", "A");
    makeSave("KT2TEST000001", "B");
    request(kListDelete);
    nameList({"0000", "0001"});
    open();
    // Removed after open(), so the row is still listed and the delete fails only once the player
    // confirms it.
    fs::remove_all(folder("KT2TEST000001")); // gone behind the dialog's back
    pick(1);
    answer(kDialogResultYes);
    expectScreen(kDialogKindMessage, "Unable to delete the data.");
    EXPECT_EQ(savedataRequest().word(sd::kResult), kSavedataDeleteFailed);
    answer(kDialogResultOk);
    expectScreen(kDialogKindSaveList, "");
    // As with a failed save, leaving the list turns the stored failure into a cancelled request.
    answer(kDialogResultBack);
    expectFinished(kSavedataCancelled);
    EXPECT_TRUE(fs::exists(folder("KT2TEST000000") / "DATA.BIN"));
}

TEST_F(SaveDialogTest, ListAllDeleteRemovesAnyFolderByItsWholeName) {
    makeSave("KT2TEST000000", "Ours");
    makeSave("OTHERGAME0007", "Theirs");
    // The request names KT2TEST00, yet the list also holds the other game's folder.
    request(kListAllDelete);
    open();
    ASSERT_EQ(overlay().entries.size(), 2u);
    // The row carries the whole folder name here, where other lists show only the part after the
    // game name.
    EXPECT_EQ(overlay().entries[1].saveName, "OTHERGAME0007");
    EXPECT_EQ(overlay().entries[1].saveTitle, "Theirs");
    pick(1);
    answer(kDialogResultYes);
    expectScreen(kDialogKindMessage, "Deletion completed.");
    answer(kDialogResultOk);
    expectFinished(kSavedataOk);
    EXPECT_FALSE(fs::exists(folder("OTHERGAME0007")));
    // Only the picked folder may go, even though the request names the game of this one.
    EXPECT_TRUE(fs::exists(folder("KT2TEST000000")));
}

} // namespace

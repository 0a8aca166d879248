/*
 * Runs utilitySelfTest under different values of KT2_UTIL_SELFTEST and checks the captured log,
 * the check counts, the guest memory in use and the dialog state left behind. The value 1 runs the
 * checks, while list, confirm and osk fill the dialog state with a demo instead. The self test
 * runs once per process, so a test that needs several runs has to call
 * resetUtilitySelfTestForTesting between them.
 */
#include "runtime/utility/utility_self_test.h"

#include <gtest/gtest.h>

#include "runtime/kernel/memory_partition.h"
#include "self_test_fixture.h"
#include "support/param_sfo_writer.h"
#include "support/child_process.h"

namespace {

using namespace kt2rt::utility;
using namespace kt2test;
namespace fs = std::filesystem;
namespace k = kt2rt::kernel;

class UtilitySelfTest : public SelfTestFixture {
protected:
    // A null value leaves the environment as it stands, whereas an empty string sets the variable
    // to nothing.
    std::string run(const char* value) {
        if (value) kt3test::setEnvironment("KT2_UTIL_SELFTEST", value);
        PspContext c{};
        return captured([&] { utilitySelfTest(&c); });
    }
};

TEST_F(UtilitySelfTest, NothingRunsWithoutTheVariable) {
    const u32 freeBefore = k::totalFreeMemSize();
    // The cast gives both items one type; a bare nullptr beside a string literal would leave the
    // list's type undeducible.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        const std::string log = run(value);
        EXPECT_EQ(log.find("TEST"), std::string::npos) << log;
    }
    EXPECT_EQ(passed() + failed(), 0u);
    EXPECT_EQ(k::totalFreeMemSize(), freeBefore);
    EXPECT_TRUE(fs::is_empty(root_));

    // Read again at each call: set later, it runs then.
    EXPECT_NE(run("1").find("sceUtility self test:"), std::string::npos);
}

TEST_F(UtilitySelfTest, RunsOnceAndGivesItsMemoryBack) {
    const u32 freeBefore = k::totalFreeMemSize();
    const std::string log = run("1");
    EXPECT_EQ(k::totalFreeMemSize(), freeBefore);
    // Without this, a self test that checked nothing would also pass with no failures.
    EXPECT_GT(passed(), 0u);
    // The totals count every self test of the process.
    const std::string totals =
        "I TEST     sceUtility self test: " + std::to_string(selfTestPassed()) + " passed, " +
        std::to_string(selfTestFailed()) + " failed";
    EXPECT_NE(log.find(totals), std::string::npos) << log;
    EXPECT_EQ(failed(), 0u) << log;
    EXPECT_EQ(dialogState().kind, kDialogKindNone);
    EXPECT_TRUE(fs::is_empty(root_));

    const u32 checks = passed() + failed();
    // The variable is still set, so the silence and the unchanged count come from the rule of one
    // run.
    EXPECT_EQ(run("1").find("TEST"), std::string::npos);
    EXPECT_EQ(passed() + failed(), checks);
}

// Enters through the game's call and not utilitySelfTest, so the handler has to start the self
// test on its own. The checks run inside that call and must not disturb its answer: v0 is 0 and
// the word at out becomes 1.
TEST_F(UtilitySelfTest, TheGamesFirstSystemParameterReadRunsItAndStillGetsItsAnswer) {
    kt3test::setEnvironment("KT2_UTIL_SELFTEST", "1");
    const u32 out = kGuestData;
    setGuestWord(out, 0xEEEEEEEE);
    std::string log;
    u32 v0 = 0xFFFF;
    log = captured([&] { v0 = callUtility(0xa5da2406, 8, out); }); // the language
    EXPECT_EQ(v0, 0u);
    EXPECT_EQ(guestWord(out), 1u);
    EXPECT_NE(log.find("sceUtility self test: "), std::string::npos) << log;
    EXPECT_EQ(failed(), 0u) << log;
}

TEST_F(UtilitySelfTest, WithoutMemoryNothingIsTested) {
    u32 address = 0;
    // Takes the largest free block whole, so that the self test's own allocation finds no room.
    const u32 all = k::allocMemory(k::maxFreeMemSize(), 0, 0, "everything", &address);
    ASSERT_NE(all, 0u);
    const std::string log = run("1");
    EXPECT_NE(log.find("E TEST     no memory for the self test"), std::string::npos) << log;
    EXPECT_EQ(passed() + failed(), 0u);
    // Memory is available again for the second run, so its silence shows that the failed attempt
    // already counted as the one run.
    k::freeMemory(all);
    EXPECT_EQ(run("1").find("TEST"), std::string::npos); // once is once
}

TEST_F(UtilitySelfTest, DemoDialogShowsTheSavesOnTheMemoryStick) {
    // One complete save, and a folder whose PARAM.SFO is only two bytes long and which has no
    // icon.
    writeFile(folder("ULJQ404170000") / "PARAM.SFO", kt3test::ParamSfoWriter()
                                                         .addString("TITLE", "Kestrada III")
                                                         .addString("SAVEDATA_TITLE", "Chapter 4")
                                                         .addString("SAVEDATA_DETAIL", "Troop K")
                                                         .build());
    writeFile(folder("ULJQ404170000") / "ICON0.PNG", Bytes{1, 2, 3});
    writeFile(folder("BROKEN") / "PARAM.SFO", Bytes{0, 1});
    struct Case {
        const char* value;
        s32 kind;
        const char* title;
    };
    const Case cases[] = {
        {"list", kDialogKindSaveList, "Save"},
        {"confirm", kDialogKindQuestion, "Save"},
        {"osk", kDialogKindKeyboard, "Enter a name for your squad"},
        {"List", kDialogKindNone, ""},     // case counts
        {"list ", kDialogKindNone, ""},    // so does a trailing space
        {"confirmx", kDialogKindNone, ""}, // too long for the reader's buffer
        {"yes", kDialogKindNone, ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.value);
        // Both resets are needed: without the first only the first value would run, and without
        // the second a row that expects no dialog would find the one left by the row before.
        resetUtilitySelfTestForTesting();
        dialogState() = {};
        run(t.value);
        const DialogOverlayState& d = dialogState();
        ASSERT_EQ(d.kind, t.kind);
        if (t.kind == kDialogKindNone) continue;
        EXPECT_EQ(d.title, t.title);
        // Two folders and the row for a new save. The checks from here on hold for list, confirm
        // and osk alike, so the demo fills the whole state whichever dialog is shown.
        ASSERT_EQ(d.entries.size(), 3u);
        // Directory order is the host's: find the rows by name.
        const SaveListEntry* save = nullptr;
        const SaveListEntry* broken = nullptr;
        // Only the first two rows are searched, as the new save comes last.
        for (size_t i = 0; i < 2; ++i) {
            if (d.entries[i].saveName == "ULJQ404170000") save = &d.entries[i];
            if (d.entries[i].saveName == "BROKEN") broken = &d.entries[i];
        }
        // Stops here if either row is missing, because both pointers are followed below.
        ASSERT_TRUE(save && broken);
        EXPECT_TRUE(save->exists);
        EXPECT_EQ(save->gameTitle, "Kestrada III");
        EXPECT_EQ(save->saveTitle, "Chapter 4");
        EXPECT_EQ(save->detail, "Troop K");
        // Date and size are fixed demo text: the files written above are tiny, yet 448 KB is
        // expected.
        EXPECT_EQ(save->dateText, "2026/11/08  16:35");
        EXPECT_EQ(save->sizeText, "448 KB");
        ASSERT_TRUE(save->iconPng);
        EXPECT_EQ(*save->iconPng, (Bytes{1, 2, 3}));
        EXPECT_TRUE(broken->exists);
        EXPECT_EQ(broken->saveTitle, "");
        // A save without an icon file still has icon data, only empty; the row for a new save has
        // none at all.
        ASSERT_TRUE(broken->iconPng);
        EXPECT_TRUE(broken->iconPng->empty());
        EXPECT_NE(save->iconKey, broken->iconKey);

        const SaveListEntry& fresh = d.entries[2];
        EXPECT_EQ(fresh.saveName, "0001");
        EXPECT_FALSE(fresh.exists);
        EXPECT_EQ(fresh.saveTitle, "New Saved Data");
        EXPECT_FALSE(fresh.iconPng);
        EXPECT_NE(fresh.iconKey, save->iconKey);
        EXPECT_NE(fresh.iconKey, broken->iconKey);

        // Compared with the first row and not with a name, since either folder may come first.
        EXPECT_EQ(d.subtitle, d.entries[0].gameTitle);
        EXPECT_EQ(d.selection, 0);
        EXPECT_EQ(d.cardIndex, 0);
        EXPECT_EQ(d.message, "Do you want to overwrite the saved data?");
        EXPECT_FALSE(d.yesSelected);
        EXPECT_EQ(d.oskText, "Troop K");
        EXPECT_EQ(d.oskMaxChars, 16u);
        EXPECT_EQ(d.oskLines, 1);
        EXPECT_EQ(d.result, kDialogResultNone);
    }
}

TEST_F(UtilitySelfTest, DemoDialogWithoutSavesHasOnlyTheNewSaveRow) {
    // Removes the directory itself and not just its contents, so the demo has to cope with a save
    // root that does not exist.
    fs::remove_all(root_);
    run("list");
    const DialogOverlayState& d = dialogState();
    EXPECT_EQ(d.kind, kDialogKindSaveList);
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].saveName, "0001");
    EXPECT_EQ(d.subtitle, "");
}

} // namespace

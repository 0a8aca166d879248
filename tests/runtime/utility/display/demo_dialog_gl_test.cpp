// The utility self test's demo dialogs in the game's window, answered with the keys their footers
// name: no game logic reads a demo's answer, so the answer itself must close it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/display/presented_frames.h"
#include "runtime/utility/self_test_fixture.h"
#include "runtime/utility/utility_self_test.h"

namespace {

using namespace kt2rt::utility;

class DemoDialog : public kt2test::SelfTestFixture {
protected:
    void TearDown() override {
        dialogState().kind = kDialogKindNone;
        frames(3);
        SelfTestFixture::TearDown();
    }
    static void frames(int count) { kt2test::presentedFrames(count); }
    static void key(SDL_Scancode scancode, bool down) { kt2test::sendKey(scancode, down); }
};

TEST_F(DemoDialog, TheKeysItsFooterNamesAnswerAndCloseIt) {
    struct Case {
        const char* value;
        s32 kind;
        SDL_Scancode key;
        const char* logged;
    };
    const Case cases[] = {
        {"list", kDialogKindSaveList, SDL_SCANCODE_ESCAPE, "demo dialog answered back"},
        {"list", kDialogKindSaveList, SDL_SCANCODE_RETURN, "demo dialog answered select (row 0)"},
        {"confirm", kDialogKindQuestion, SDL_SCANCODE_ESCAPE, "demo dialog answered back"},
        {"osk", kDialogKindKeyboard, SDL_SCANCODE_ESCAPE, "demo dialog answered back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + SDL_GetScancodeName(c.key));
        resetUtilitySelfTestForTesting();
        kt3test::setEnvironment("KT2_UTIL_SELFTEST", c.value);
        PspContext context{};
        captured([&] { utilitySelfTest(&context); });
        ASSERT_EQ(dialogState().kind, c.kind);
        frames(3);
        const std::string log = captured([&] {
            key(c.key, true);
            key(c.key, false);
            frames(2);
        });
        EXPECT_EQ(dialogState().kind, kDialogKindNone);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// The game's own dialog after a demo is answered for the game to read, never closed by the demo.
TEST_F(DemoDialog, TheGamesOwnDialogKeepsItsAnswer) {
    kt3test::setEnvironment("KT2_UTIL_SELFTEST", "list");
    PspContext context{};
    captured([&] { utilitySelfTest(&context); });
    ASSERT_EQ(dialogState().kind, kDialogKindSaveList);
    frames(3);
    // What the game's InitStart does, up to the list it shows.
    activeDialog() = kSavedataDialog;
    setDialogStatus(savedataDialogStatus(), kDialogRunning, 0);
    key(SDL_SCANCODE_ESCAPE, true);
    key(SDL_SCANCODE_ESCAPE, false);
    frames(2);
    EXPECT_EQ(dialogState().kind, kDialogKindSaveList);
    EXPECT_EQ(dialogState().result, kDialogResultBack);
}

} // namespace

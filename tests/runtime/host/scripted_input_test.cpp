/*
 * Checks how input scripts turn into lists of presses and when a bad item is reported. Warnings
 * are observed through the log watch, whose text is global and is cleared after use.
 */
#include "runtime/host/scripted_input.h"

#include <SDL3/SDL_gamepad.h>
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/log.h"

namespace {

using kt2rt::host::ScriptedPress;

TEST(ScriptedInput, SplitDropsEmptyPieces) {
    EXPECT_EQ(kt2rt::split(",a,,b c,", ','), (std::vector<std::string>{"a", "b c"}));
    EXPECT_TRUE(kt2rt::split("", ',').empty());
}

TEST(ScriptedInput, ScriptsParseIntoPresses) {
    constexpr int S = SDL_GAMEPAD_BUTTON_SOUTH, St = SDL_GAMEPAD_BUTTON_START,
                  L = SDL_GAMEPAD_BUTTON_LEFT_SHOULDER;
    // An item is a start or a range first-last/step, then a button name and an optional number
    // that defaults to 6. Both ends of a range count: 100-200/50 gives 100, 150 and 200.
    struct Case {
        const char* script;
        std::vector<ScriptedPress> presses;
        bool warns;
    };
    // clang-format off
    const Case cases[] = {
        {"120:start", {{120, St, 6}}, false},
        {"100-200/50:cross:2", {{100, S, 2}, {150, S, 2}, {200, S, 2}}, false},
        {"5-7/0:l:1", {{5, L, 1}, {6, L, 1}, {7, L, 1}}, false}, // a step below 2 counts as 1
        {"9-3/1:l", {}, false},                                   // first above last: nothing
        {"12ab:cross, 3:cross:0", {{12, S, 6}, {3, S, 0}}, false}, // digits up to the first other character
        {"1:jump,2,3:Cross,4:cross", {{4, S, 6}}, false},         // unknown names and short items
        {"-5:cross", {}, true},
        {"5:cross:-1", {}, true},
        {"x:cross", {}, true},
        {"99999999999999999999:cross", {}, true},                 // beyond 64 bits
        {"1-100000000/1:cross", {}, true},                        // far too many presses
        {"18446744073709551610-18446744073709551615/4:cross",
         {{18446744073709551610ull, S, 6}, {18446744073709551614ull, S, 6}}, false}, // no wrap
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        kt2rt::setLogWatchText("scripted input: item");
        // The counter runs on across cases, so only its growth tells whether this script warned.
        const std::uint32_t before = kt2rt::logWatchHits();
        std::vector<ScriptedPress> presses;
        kt2rt::host::parseInputScript(c.script, presses);
        EXPECT_EQ(presses, c.presses);
        // Unknown names and short items are dropped silently; unusable numbers and oversized
        // ranges must warn.
        EXPECT_EQ(kt2rt::logWatchHits() > before, c.warns);
    }
    kt2rt::setLogWatchText("");
}

TEST(ScriptedInput, WithoutScriptsNoPadIsAttached) {
    kt2rt::setLogWatchText("scripted input:");
    const std::uint32_t before = kt2rt::logWatchHits();
    kt2rt::host::ScriptedInput run;
    // The third argument alone does not start a run: the object stays inactive, and a step then
    // does nothing that reaches the log.
    run.start("", "", "1:cross");
    EXPECT_FALSE(run.active());
    run.step(1);
    EXPECT_EQ(kt2rt::logWatchHits(), before);
    kt2rt::setLogWatchText("");
}

} // namespace

/*
 * Checks the way from key names and raw device state to the pad state that the game reads. Key
 * lists become scancodes, bindKeys turns the settings map into bindings, and computePadState
 * combines them with a snapshot of keys and gamepads into button bits and two stick bytes centred
 * on 128. The snapshot is filled by hand, so no window or device is needed. The last test covers
 * how overlays are asked whether they want the input.
 */
#include "runtime/host/input.h"

#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_gamepad.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/host/overlays.h"

namespace {

using namespace kt2rt::host;

TEST(KeyBindings, KeyListsAndDefaults) {
    // Commas separate names, yet the comma key can also be written as itself at the start or end
    // of a list: "Space,," gives Space and Comma. An empty piece in the middle, as in
    // "W,,Nonsense,W", is dropped like an unknown name, while duplicates stay.
    struct Case {
        const char* value;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"Space,Return", {SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN}},
        {"Space, Return", {SDL_SCANCODE_SPACE}}, // the blank belongs to the name
        {"W,,Nonsense,W", {SDL_SCANCODE_W, SDL_SCANCODE_W}},
        {"", {}},
        {",", {SDL_SCANCODE_COMMA}},
        {"Space,,", {SDL_SCANCODE_SPACE, SDL_SCANCODE_COMMA}},
        {",,Return", {SDL_SCANCODE_COMMA, SDL_SCANCODE_RETURN}},
        {"Comma,Q", {SDL_SCANCODE_COMMA, SDL_SCANCODE_Q}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseKeyList(c.value), c.codes) << '"' << c.value << '"';

    std::map<std::string, std::string> keys{{"Cross", "X"}, {"Unknown", "Y"}};
    // The map is filled in place: actions it lacks get their default text, existing entries and
    // unknown names stay. Two entries, one of them unknown, therefore grow to 17.
    KeyBindings b = bindKeys(keys);
    EXPECT_EQ(keys.size(), 17u) << "the 16 actions plus the unknown one";
    EXPECT_EQ(keys["Cross"], "X");
    EXPECT_EQ(keys["Circle"], "Escape,Backspace");
    // A user's binding replaces the default list and is not added to it.
    EXPECT_EQ(b.buttons[kButtonCross], std::vector<int>{SDL_SCANCODE_X});
    EXPECT_EQ(b.stick[0], std::vector<int>{SDL_SCANCODE_W});
}

// The table fills this by position: the three flags are settingsOpen, overlayWants and
// swapConfirm, and expected holds the buttons, then stick X, then stick Y.
struct PadCase {
    const char* name;
    std::vector<int> keys;
    std::vector<GamepadSample> gamepads;
    bool settingsOpen = false;
    bool overlayWants = false;
    bool swapConfirm = false;
    PadState expected;
};

GamepadSample pad(std::initializer_list<SDL_GamepadButton> buttons,
                  std::initializer_list<std::pair<int, int>> axes = {}) {
    GamepadSample g;
    // The SDL button number is the bit position in the sample's mask.
    for (SDL_GamepadButton b : buttons) g.buttons |= 1u << b;
    for (auto [a, v] : axes) g.axes[static_cast<size_t>(a)] = static_cast<std::int16_t>(v);
    return g;
}

TEST(SampleInput, PadStatesFromKeysAndGamepads) {
    // The Up arrow now drives the stick as well as its default d-pad button, so one key can act
    // twice.
    std::map<std::string, std::string> keys{{"StickUp", "W,Up"}};
    const KeyBindings bindings = bindKeys(keys);
    // clang-format off
    const PadCase cases[] = {
        {"nothing held", {}, {}, false, false, false, {0, 128, 128}},
        {"W and D", {SDL_SCANCODE_W, SDL_SCANCODE_D}, {}, false, false, false, {0, 218, 38}},
        {"W, D and Shift", {SDL_SCANCODE_W, SDL_SCANCODE_D, SDL_SCANCODE_LSHIFT}, {}, false, false, false, {0, 173, 83}},
        {"A alone", {SDL_SCANCODE_A}, {}, false, false, false, {0, 1, 128}},
        // StickUp bound twice: y = -2 before the clamp, full up even at walking speed.
        {"W and Up with Shift", {SDL_SCANCODE_W, SDL_SCANCODE_UP, SDL_SCANCODE_RSHIFT}, {}, false, false, false,
         {kButtonUp, 128, 1}},
        {"Space and Tab", {SDL_SCANCODE_SPACE, SDL_SCANCODE_TAB}, {}, false, false, false,
         {kButtonCross | kButtonStart, 128, 128}},
        {"keyboard off while F1 is open", {SDL_SCANCODE_SPACE}, {pad({SDL_GAMEPAD_BUTTON_NORTH})}, true, false,
         false, {kButtonTriangle, 128, 128}},
        {"overlay takes everything", {SDL_SCANCODE_SPACE}, {pad({SDL_GAMEPAD_BUTTON_NORTH}, {{0, 32767}})}, false,
         true, false, {0, 128, 128}},
        {"south is Cross", {}, {pad({SDL_GAMEPAD_BUTTON_SOUTH})}, false, false, false, {kButtonCross, 128, 128}},
        {"swapped: east is Cross, south Circle", {}, {pad({SDL_GAMEPAD_BUTTON_EAST}), pad({SDL_GAMEPAD_BUTTON_SOUTH})},
         false, false, true, {kButtonCross | kButtonCircle, 128, 128}},
        {"face, shoulder and d-pad buttons", {},
         {pad({SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER,
               SDL_GAMEPAD_BUTTON_DPAD_RIGHT})},
         false, false, false, {kButtonSquare | kButtonSelect | kButtonL | kButtonRight, 128, 128}},
        {"triggers above 16000", {}, {pad({}, {{SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16001}, {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16000}})},
         false, false, false, {kButtonL, 128, 128}},
        {"right stick as d-pad", {}, {pad({}, {{SDL_GAMEPAD_AXIS_RIGHTX, -20000}, {SDL_GAMEPAD_AXIS_RIGHTY, 20000}})},
         false, false, false, {kButtonLeft | kButtonDown, 128, 128}},
        // Dead zone 20: 60 % gives (0.6 - 0.2) / 0.8 = 0.5.
        {"left stick at 60 %", {}, {pad({}, {{SDL_GAMEPAD_AXIS_LEFTX, 19660}})}, false, false, false, {0, 192, 128}},
        {"left stick inside the dead zone", {}, {pad({}, {{SDL_GAMEPAD_AXIS_LEFTX, 6500}})}, false, false, false,
         {0, 128, 128}},
        {"left stick full up", {}, {pad({}, {{SDL_GAMEPAD_AXIS_LEFTY, -32768}})}, false, false, false, {0, 128, 1}},
    };
    // clang-format on
    for (const PadCase& c : cases) {
        std::vector<bool> held(SDL_SCANCODE_COUNT, false);
        for (int k : c.keys) held[static_cast<size_t>(k)] = true;
        // vector<bool> packs its bits and cannot hand out a bool pointer, so the states are copied
        // into a plain array, which has to live until computePadState returns.
        bool state[SDL_SCANCODE_COUNT];
        for (size_t i = 0; i < held.size(); ++i) state[i] = held[i];
        InputSnapshot s;
        s.keys = state;
        s.keyCount = SDL_SCANCODE_COUNT;
        s.gamepads = c.gamepads;
        s.settingsOpen = c.settingsOpen;
        s.overlayWantsInput = c.overlayWants;
        s.swapConfirm = c.swapConfirm;
        const PadState got = computePadState(s, bindings);
        EXPECT_EQ(got.buttons, c.expected.buttons) << c.name;
        EXPECT_EQ(got.stickX, c.expected.stickX) << c.name;
        EXPECT_EQ(got.stickY, c.expected.stickY) << c.name;
    }
}

TEST(Overlays, WantsInputAsksInOrderAndStopsAtTheFirstYes) {
    // With no overlay registered the answer is no; this needs a process in which no earlier test
    // has added one that says yes.
    EXPECT_FALSE(overlayWantsInput());
    int asked = 0;
    bool first = false;
    addOverlay({}, [&] {
        ++asked;
        return first;
    });
    // An overlay may come without a question function; it has to be skipped, not called.
    addOverlay([] {}, {});
    addOverlay({}, [&] {
        ++asked;
        return true;
    });
    EXPECT_TRUE(overlayWantsInput());
    // The first overlay said no, the second has no question and the third said yes, so two were
    // asked.
    EXPECT_EQ(asked, 2);
    first = true;
    asked = 0;
    EXPECT_TRUE(overlayWantsInput());
    // Once the first says yes, the third is not asked at all.
    EXPECT_EQ(asked, 1);
}

} // namespace

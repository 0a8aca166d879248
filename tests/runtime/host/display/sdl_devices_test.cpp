// SDL's own devices: the audio stream on the dummy driver and without one, and a virtual gamepad
// through the real gamepad path. In this program because SDL and its system libraries keep
// allocations LeakSanitizer cannot attribute.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/log.h"
#include "runtime/host/audio_device.h"
#include "runtime/host/input.h"
#include "runtime/host/scripted_input.h"
#include "runtime/host/settings.h"

namespace {

using namespace kt2rt::host;

TEST(AudioDevice, DummyDeviceQueuesFramesAndConsumesThem) {
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    openAudio();
    ASSERT_TRUE(audioIsOpen());
    EXPECT_EQ(queuedAudioFrames(), 0u);

    // One second of sound: the device takes it in small pieces, so nearly all of it is still
    // queued right after the append, and less of it a moment later.
    std::vector<std::int16_t> frames(44100 * 2, 100);
    queueAudio(frames.data(), 44100);
    const std::uint64_t queued = queuedAudioFrames();
    EXPECT_LE(queued, 44100u);
    EXPECT_GT(queued, 40000u);
    SDL_Delay(300);
    const std::uint64_t later = queuedAudioFrames();
    EXPECT_LT(later, queued);
    queueAudio(frames.data(), 64);
    const std::uint64_t added = queuedAudioFrames() - later;
    EXPECT_GE(added, 32u);
    EXPECT_LE(added, 64u);

    closeAudio();
    EXPECT_FALSE(audioIsOpen());
    EXPECT_EQ(queuedAudioFrames(), 0u);
}

TEST(AudioDevice, WithoutADriverTheGameRunsSilentAfterOneErrorLine) {
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    kt2rt::setLogWatchText("could not open audio device: ");
    const std::uint32_t before = kt2rt::logWatchHits();
    openAudio();
    EXPECT_EQ(kt2rt::logWatchHits(), before + 1);
    EXPECT_FALSE(audioIsOpen());
    const std::int16_t frame[2] = {1, 2};
    queueAudio(frame, 1);
    EXPECT_EQ(queuedAudioFrames(), 0u);
    kt2rt::setLogWatchText("");
    closeAudio();
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
}

// A virtual gamepad through SDL's real gamepad path: connect, buttons, triggers, dead zone,
// SwapConfirm, disconnect.
TEST(SampleInput, VirtualGamepadConnectsDrivesThePadAndDisconnects) {
    ASSERT_TRUE(startGamepads()) << SDL_GetError();
    loadKeyBindings();
    kt2rt::setLogWatchText("gamepad connected: KT2 test pad");
    const std::uint32_t connected = kt2rt::logWatchHits();

    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    desc.name = "KT2 test pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Joystick* joystick = SDL_OpenJoystick(id);
    ASSERT_NE(joystick, nullptr);

    ASSERT_TRUE(pumpEvents());
    EXPECT_EQ(kt2rt::logWatchHits(), connected + 1) << "announced twice by SDL, opened once";
    EXPECT_EQ(padState(), 0x8080ull << 32);

    auto sample = [&] {
        SDL_UpdateJoysticks();
        pumpEvents();
        return padState();
    };
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, 19660);
    EXPECT_EQ(sample(), (0x80ull << 40) | (192ull << 32) | kButtonCross | kButtonR);

    settings().SwapConfirm = true;
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, 6000); // inside the dead zone
    EXPECT_EQ(sample(), (0x8080ull << 32) | kButtonCircle | kButtonR);
    settings().SwapConfirm = false;

    // The Guide button opens the settings window; the gamepad still drives the game.
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_GUIDE, true);
    sample();
    EXPECT_TRUE(settingsOverlayOpen());
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_GUIDE, false);
    sample();
    EXPECT_TRUE(settingsOverlayOpen());
    EXPECT_EQ(padState() & 0xffffffffu, kButtonCross | kButtonR);
    settingsOverlayOpen() = false;

    kt2rt::setLogWatchText("gamepad disconnected: KT2 test pad");
    const std::uint32_t hits = kt2rt::logWatchHits();
    SDL_CloseJoystick(joystick);
    ASSERT_TRUE(SDL_DetachVirtualJoystick(id));
    EXPECT_EQ(sample(), 0x8080ull << 32);
    EXPECT_EQ(kt2rt::logWatchHits(), hits + 1);
    kt2rt::setLogWatchText("");
    closeGamepads();
    SDL_Quit();
}

// Scripts to the pad states the game samples, frame by frame. A press made in frame F's step is
// first seen in the sample of frame F + 1.
TEST(ScriptedInput, ScriptsGiveThePadStatesFrameByFrame) {
    constexpr std::uint32_t X = kButtonCross, O = kButtonCircle, St = kButtonStart,
                            T = kButtonTriangle;
    struct Case {
        const char* main;
        const char* after;
        const char* then;
        bool swapConfirm;
        std::uint64_t anchorLogFrame;       // the anchor text is logged twice in this frame's step
        std::vector<std::uint32_t> buttons; // sampled at frames 1 to 8
    };
    // clang-format off
    const Case cases[] = {
        {"2:cross:2,4-6/2:start:1", "", "", false, 0, {0, 0, X, X, St, 0, St, 0}},
        {"2:cross:2", "", "", true, 0, {0, 0, O, O, 0, 0, 0, 0}},
        {"0:cross,3:circle:0", "", "", false, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, // frame 0 never comes; hold 0 is unseen
        {"1:l:1", "scene loaded#2", "0:triangle:2", false, 3, {0, kButtonL, 0, 0, T, T, 0, 0}},
    };
    // clang-format on
    ASSERT_TRUE(startGamepads()) << SDL_GetError();
    loadKeyBindings();
    // The log watch counts on across texts: an earlier watch's hits do not count toward an anchor.
    kt2rt::setLogWatchText("an earlier watch");
    for (int i = 0; i < 2; ++i) kt2rt::logMessage(kt2rt::kLogInfo, "TEST", "an earlier watch");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        settings().SwapConfirm = c.swapConfirm;
        std::vector<std::uint32_t> seen;
        {
            ScriptedInput run;
            run.start(c.main, c.after, c.then);
            ASSERT_TRUE(run.active());
            for (std::uint64_t frame = 1; frame <= 8; ++frame) {
                pumpEvents();
                seen.push_back(static_cast<std::uint32_t>(padState()));
                if (frame == c.anchorLogFrame) {
                    kt2rt::logMessage(kt2rt::kLogInfo, "TEST", "scene loaded");
                    kt2rt::logMessage(kt2rt::kLogInfo, "TEST", "scene loaded again");
                }
                run.step(frame);
            }
        }
        pumpEvents(); // the pad's removal
        kt2rt::setLogWatchText("");
        EXPECT_EQ(seen, c.buttons);
    }
    settings().SwapConfirm = false;
    closeGamepads();
    SDL_Quit();
}

} // namespace

// The one PSP controller the game sees (twelve buttons and an analog stick), built from the
// keyboard through the [Keys] bindings and from every connected gamepad; and the event pump with
// the host hotkeys (F1 or Guide: settings window; F11 or Alt+Return: fullscreen).
//
// Threads: emulation thread only; the vblank tick pumps the events and reads padState.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kt2rt::host {

// PSP button bits.
inline constexpr std::uint32_t kButtonSelect = 0x1;
inline constexpr std::uint32_t kButtonStart = 0x8;
inline constexpr std::uint32_t kButtonUp = 0x10;
inline constexpr std::uint32_t kButtonRight = 0x20;
inline constexpr std::uint32_t kButtonDown = 0x40;
inline constexpr std::uint32_t kButtonLeft = 0x80;
inline constexpr std::uint32_t kButtonL = 0x100;
inline constexpr std::uint32_t kButtonR = 0x200;
inline constexpr std::uint32_t kButtonTriangle = 0x1000;
inline constexpr std::uint32_t kButtonCircle = 0x2000;
inline constexpr std::uint32_t kButtonCross = 0x4000;
inline constexpr std::uint32_t kButtonSquare = 0x8000;

struct PadState {
    std::uint32_t buttons = 0;
    std::uint8_t stickX = 128; // 0 left, 128 centre, 255 right
    std::uint8_t stickY = 128; // 0 up, 255 down
    bool operator==(const PadState&) const = default;
};

struct ButtonKeyRow {
    std::uint32_t mask;
    const char* keyName;  // in [Keys]
    const char* defaults; // comma-separated SDL scancode names
};
struct StickKeyRow {
    const char* keyName;
    const char* defaults;
    int axis;      // 0 x, 1 y
    int direction; // -1 or +1
};
extern const std::array<ButtonKeyRow, 12> buttonKeyTable;
extern const std::array<StickKeyRow, 4> stickKeyTable;

// Scancodes (SDL_Scancode values) per button mask and per stickKeyTable row.
struct KeyBindings {
    std::map<std::uint32_t, std::vector<int>> buttons;
    std::array<std::vector<int>, 4> stick;
};

// The SDL scancodes of a comma-separated list, in order; pieces are not trimmed and unknown
// names are dropped, so "Space, Return" binds only Space. The comma key is "Comma", or "," at the
// start of a piece when a separator or the end follows it ("Space,,", ",,Return").
std::vector<int> parseKeyList(const std::string& value);

// Bindings from a [Keys] map; every action missing from it gets its default, inserted.
KeyBindings bindKeys(std::map<std::string, std::string>& keys);

// The state of one gamepad as sampling reads it.
struct GamepadSample {
    std::uint32_t buttons = 0;          // bit n = SDL gamepad button n held
    std::array<std::int16_t, 6> axes{}; // SDL gamepad axes: left x, y, right x, y, triggers
};

// Everything one input sample depends on.
struct InputSnapshot {
    const bool* keys = nullptr; // SDL keyboard state indexed by scancode; null = nothing held
    int keyCount = 0;
    std::vector<GamepadSample> gamepads;
    bool settingsOpen = false;      // the F1 window takes the keyboard
    bool overlayWantsInput = false; // an overlay takes everything
    int stickDeadzone = 20;         // percent
    bool swapConfirm = false;
};

// The pad state of one snapshot.
PadState computePadState(const InputSnapshot& snapshot, const KeyBindings& bindings);

// Builds the bindings from the settings' [Keys] (adding the defaults there); once, from init.
void loadKeyBindings();

// Drains the event queue (each event reaches Dear ImGui first), handles the hotkeys and gamepad
// arrival and removal, then samples input. False once the window was asked to close.
bool pumpEvents();

// Samples the keyboard and the open gamepads into the pad state.
void sampleInput();

// The last sample: buttons in bits 0-31, stick x in bits 32-39, stick y in bits 40-47.
std::uint64_t padState();

// The F1 settings window is shown; the overlay clears it when its window is closed.
bool& settingsOverlayOpen();

// Starts SDL's gamepad subsystem (init calls it) and keeps its system library loaded; false with
// SDL's error when it does not start.
bool startGamepads();

// Closes every open gamepad (shutdown).
void closeGamepads();

} // namespace kt2rt::host

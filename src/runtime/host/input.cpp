/*
 * Turns keyboard and gamepad state into one packed PSP pad value. pumpEvents drains SDL's queue
 * through handleEvent, which keeps the open gamepads, the overlay flag and the quit flag, then has
 * sampleInput copy the device state into a snapshot. computePadState reduces that snapshot to a
 * PadState, which padState packs for its reader. All of it shares one InputState, so
 * loadKeyBindings has to run before keys act, and again whenever the key settings change.
 */
#include "runtime/host/input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "runtime/core/log.h"
#include "runtime/host/gamepad_driver.h"
#include "runtime/host/game_settings.h"
#include "runtime/host/overlays.h"
#include "runtime/host/settings.h"
#include "runtime/host/window.h"
#include "runtime/host/window_watch.h"

namespace kt2rt::host {

// The last column is the [Keys] text that bindKeys uses when the settings have no entry of that
// name.
const std::array<ButtonKeyRow, 12> buttonKeyTable{{
    {kButtonCross, "Cross", "Space,Return"},
    {kButtonCircle, "Circle", "Escape,Backspace"},
    {kButtonSquare, "Square", "F"},
    {kButtonTriangle, "Triangle", "R"},
    {kButtonL, "L", "Q"},
    {kButtonR, "R", "E"},
    {kButtonStart, "Start", "Tab"},
    {kButtonSelect, "Select", "C"},
    {kButtonUp, "Up", "Up"},
    {kButtonDown, "Down", "Down"},
    {kButtonLeft, "Left", "Left"},
    {kButtonRight, "Right", "Right"},
}};

// Axis 0 is x and 1 is y, with -1 for up and left. A row's position is also its index in
// KeyBindings::stick.
const std::array<StickKeyRow, 4> stickKeyTable{{
    {"StickUp", "W", 1, -1},
    {"StickDown", "S", 1, +1},
    {"StickLeft", "A", 0, -1},
    {"StickRight", "D", 0, +1},
}};

namespace {

// Gamepad buttons and the PSP bits they set; south and east are mapped apart (SwapConfirm).
struct GamepadButtonRow {
    SDL_GamepadButton button;
    std::uint32_t mask;
};
// clang-format off
constexpr GamepadButtonRow kGamepadButtons[] = {
    {SDL_GAMEPAD_BUTTON_WEST, kButtonSquare},
    {SDL_GAMEPAD_BUTTON_NORTH, kButtonTriangle},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, kButtonL},
    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, kButtonR},
    {SDL_GAMEPAD_BUTTON_START, kButtonStart},
    {SDL_GAMEPAD_BUTTON_BACK, kButtonSelect},
    {SDL_GAMEPAD_BUTTON_DPAD_UP, kButtonUp},
    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, kButtonDown},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, kButtonLeft},
    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, kButtonRight},
};
// clang-format on

constexpr std::int16_t kTriggerThreshold = 16000;
// Compared with the axis scaled to -1..1; past it the right stick presses the directional buttons.
constexpr float kRightStickThreshold = 0.6f;

struct InputState {
    KeyBindings bindings;
    // Owned handles: opened on the added event, closed on removal or by closeGamepads.
    std::vector<SDL_Gamepad*> openGamepads;
    bool settingsOverlayOpen = false;
    bool quitRequested = false;
    PadState pad;
};

InputState& input() {
    static InputState state;
    return state;
}

// The bounds check keeps a scancode outside SDL's array from being read; without a keyboard array
// nothing is held.
bool held(const InputSnapshot& s, int scancode) {
    return s.keys != nullptr && scancode >= 0 && scancode < s.keyCount && s.keys[scancode];
}

bool pressed(const GamepadSample& g, SDL_GamepadButton button) {
    return (g.buttons >> static_cast<int>(button)) & 1u;
}

// The raw range is -32768..32767, so full negative travel lands just below -1; stickByte clamps
// it.
float axis(const GamepadSample& g, SDL_GamepadAxis a) {
    return static_cast<float>(g.axes[static_cast<size_t>(a)]) / 32767.0f;
}

// Rest gives 128, +1 gives 255.5, rounded to 256 and clamped to 255, and -1 gives 0.5, rounded to
// 1.
std::uint8_t stickByte(float v) {
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::uint8_t>(std::clamp(std::round(v * 127.5f + 128.0f), 0.0f, 255.0f));
}

GamepadSample readGamepad(SDL_Gamepad* gamepad) {
    GamepadSample g;
    // The bound of 32 keeps the shift within a 32-bit mask.
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT && b < 32; ++b) {
        if (SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(b))) g.buttons |= 1u << b;
    }
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT && a < static_cast<int>(g.axes.size()); ++a) {
        g.axes[static_cast<size_t>(a)] =
            SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(a));
    }
    return g;
}

void toggleFullscreen() {
    GameSettings& s = settings();
    // Either fullscreen mode goes to windowed and windowed goes to 1, so toggling twice from mode
    // 2 ends in borderless.
    s.WindowMode = s.WindowMode != 0 ? 0 : 1;
    applyDisplayMode();
}

void handleEvent(const SDL_Event& event) {
    InputState& in = input();
    switch (event.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        in.quitRequested = true;
        break;
    case SDL_EVENT_KEY_DOWN:
        // Without this, holding F1 or F11 would toggle again on every key repeat.
        if (event.key.repeat) break;
        if (event.key.scancode == SDL_SCANCODE_F1) {
            in.settingsOverlayOpen = !in.settingsOverlayOpen;
        } else if (event.key.scancode == SDL_SCANCODE_F11 ||
                   (event.key.scancode == SDL_SCANCODE_RETURN &&
                    (event.key.mod & SDL_KMOD_ALT) != 0)) {
            toggleFullscreen();
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_GUIDE)
            in.settingsOverlayOpen = !in.settingsOverlayOpen;
        break;
    case SDL_EVENT_GAMEPAD_ADDED:
        // SDL may report one device twice (a virtual pad is announced again with its mapping).
        if (std::any_of(in.openGamepads.begin(), in.openGamepads.end(), [&](SDL_Gamepad* g) {
                return SDL_GetGamepadID(g) == event.gdevice.which;
            })) {
            break;
        }
        if (SDL_Gamepad* gamepad = SDL_OpenGamepad(event.gdevice.which)) {
            in.openGamepads.push_back(gamepad);
            const char* name = SDL_GetGamepadName(gamepad);
            logMessage(kLogInfo, "INPUT", "gamepad connected: %s", name != nullptr ? name : "");
        }
        break;
    case SDL_EVENT_GAMEPAD_REMOVED: {
        auto it = std::find_if(in.openGamepads.begin(), in.openGamepads.end(), [&](SDL_Gamepad* g) {
            return SDL_GetGamepadID(g) == event.gdevice.which;
        });
        if (it != in.openGamepads.end()) {
            // The name is read before the close, which invalidates the handle.
            const char* name = SDL_GetGamepadName(*it);
            logMessage(kLogInfo, "INPUT", "gamepad disconnected: %s", name != nullptr ? name : "");
            SDL_CloseGamepad(*it);
            in.openGamepads.erase(it);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Names SDL does not know yield no code, though their text stays in the settings. "Space,," splits
// into "Space" and ",", giving the space and comma keys.
std::vector<int> parseKeyList(const std::string& value) {
    std::vector<int> codes;
    for (const std::string& name : splitKeyNames(value)) {
        const SDL_Scancode code = name == "," || name == "Comma"
                                      ? SDL_SCANCODE_COMMA
                                      : SDL_GetScancodeFromName(name.c_str());
        if (code != SDL_SCANCODE_UNKNOWN) codes.push_back(code);
    }
    return codes;
}

// Missing entries are written into keys with their defaults, so the caller's map grows. An entry
// that exists but is empty is kept and leaves its button without a key.
KeyBindings bindKeys(std::map<std::string, std::string>& keys) {
    KeyBindings b;
    auto value = [&](const char* name, const char* defaults) -> const std::string& {
        return keys.try_emplace(name, defaults).first->second;
    };
    for (const ButtonKeyRow& row : buttonKeyTable)
        b.buttons[row.mask] = parseKeyList(value(row.keyName, row.defaults));
    for (size_t i = 0; i < stickKeyTable.size(); ++i) {
        b.stick[i] = parseKeyList(value(stickKeyTable[i].keyName, stickKeyTable[i].defaults));
    }
    return b;
}

PadState computePadState(const InputSnapshot& s, const KeyBindings& bindings) {
    std::uint32_t buttons = 0;
    float x = 0.0f, y = 0.0f;
    // An open settings overlay silences the keyboard only; gamepads are still read below.
    if (!s.settingsOpen && !s.overlayWantsInput) {
        for (const auto& [mask, codes] : bindings.buttons) {
            if (std::any_of(codes.begin(), codes.end(), [&](int c) { return held(s, c); }))
                buttons |= mask;
        }
        // Opposite directions cancel: A and D together leave x at 0.
        for (size_t i = 0; i < stickKeyTable.size(); ++i) {
            for (int c : bindings.stick[i]) {
                if (!held(s, c)) continue;
                (stickKeyTable[i].axis == 0 ? x : y) +=
                    static_cast<float>(stickKeyTable[i].direction);
            }
        }
        const float speed =
            held(s, SDL_SCANCODE_LSHIFT) || held(s, SDL_SCANCODE_RSHIFT) ? 0.5f : 1.0f;
        // 0.7071 is about 1/sqrt(2), so a diagonal of two keys has length 1 like a single
        // direction.
        if (x != 0.0f && y != 0.0f) {
            x *= 0.7071f;
            y *= 0.7071f;
        }
        x *= speed;
        y *= speed;
    }

    const float dz = static_cast<float>(s.stickDeadzone) / 100.0f;
    for (const GamepadSample& g : s.gamepads) {
        SDL_GamepadButton confirm = SDL_GAMEPAD_BUTTON_SOUTH, cancel = SDL_GAMEPAD_BUTTON_EAST;
        if (s.swapConfirm) std::swap(confirm, cancel);
        if (pressed(g, confirm)) buttons |= kButtonCross;
        if (pressed(g, cancel)) buttons |= kButtonCircle;
        for (const GamepadButtonRow& row : kGamepadButtons) {
            if (pressed(g, row.button)) buttons |= row.mask;
        }
        if (g.axes[SDL_GAMEPAD_AXIS_LEFT_TRIGGER] > kTriggerThreshold) buttons |= kButtonL;
        if (g.axes[SDL_GAMEPAD_AXIS_RIGHT_TRIGGER] > kTriggerThreshold) buttons |= kButtonR;

        // Radial dead zone, rescaled so the output starts at 0 at its edge.
        const float lx = axis(g, SDL_GAMEPAD_AXIS_LEFTX), ly = axis(g, SDL_GAMEPAD_AXIS_LEFTY);
        const float m = std::sqrt(lx * lx + ly * ly);
        if (m > dz) {
            // With dz 0.2 and lx 0.6 alone, m is 0.6 and k is (0.4 / 0.8) / 0.6, so x gains 0.5.
            // The cap holds corners, where m exceeds 1, to length 1.
            const float k = std::min((m - dz) / (1.0f - dz), 1.0f) / m;
            // Adds to the keyboard and to other gamepads; stickByte clamps the sum.
            x += lx * k;
            y += ly * k;
        }
        const float rx = axis(g, SDL_GAMEPAD_AXIS_RIGHTX), ry = axis(g, SDL_GAMEPAD_AXIS_RIGHTY);
        if (rx < -kRightStickThreshold) buttons |= kButtonLeft;
        if (rx > kRightStickThreshold) buttons |= kButtonRight;
        if (ry < -kRightStickThreshold) buttons |= kButtonUp;
        if (ry > kRightStickThreshold) buttons |= kButtonDown;
    }

    PadState pad{buttons, stickByte(x), stickByte(y)};
    // Drops the gamepad input gathered above as well, so nothing reaches the game while an overlay
    // takes input.
    if (s.overlayWantsInput) pad = PadState{};
    return pad;
}

void loadKeyBindings() { input().bindings = bindKeys(settings().keys); }

// Returns false once a quit was requested, and keeps doing so until closeGamepads clears the flag.
bool pumpEvents() {
    SDL_Event event;
    const bool imgui = ImGui::GetCurrentContext() != nullptr;
    while (SDL_PollEvent(&event)) {
        if (imgui) ImGui_ImplSDL3_ProcessEvent(&event);
        handleEvent(event);
    }
    checkWindow();
    // Sampled after the queue is drained, so this pad state already reflects the events just
    // handled.
    sampleInput();
    return !input().quitRequested;
}

void sampleInput() {
    InputState& in = input();
    InputSnapshot s;
    s.keys = SDL_GetKeyboardState(&s.keyCount);
    for (SDL_Gamepad* g : in.openGamepads) s.gamepads.push_back(readGamepad(g));
    s.settingsOpen = in.settingsOverlayOpen;
    s.overlayWantsInput = overlayWantsInput();
    s.stickDeadzone = settings().StickDeadzone;
    s.swapConfirm = settings().SwapConfirm;
    in.pad = computePadState(s, in.bindings);
}

// Buttons fill bits 0-31, stick x bits 32-39 and y bits 40-47: no buttons and both axes at 128
// give 0x808000000000.
std::uint64_t padState() {
    const PadState& p = input().pad;
    return static_cast<std::uint64_t>(p.buttons) | static_cast<std::uint64_t>(p.stickX) << 32 |
           static_cast<std::uint64_t>(p.stickY) << 40;
}

// Hands out the flag itself, so a caller's write takes effect at the next sampleInput.
bool& settingsOverlayOpen() { return input().settingsOverlayOpen; }

bool startGamepads() {
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return false;
    // Must follow the subsystem's start: pinning finds only a library that is already loaded.
    keepGamepadDriverLoaded();
    return true;
}

// Has to run while SDL's gamepad subsystem is still up. Bindings and the overlay flag survive.
void closeGamepads() {
    InputState& in = input();
    for (SDL_Gamepad* g : in.openGamepads) SDL_CloseGamepad(g);
    in.openGamepads.clear();
    in.quitRequested = false;
}

} // namespace kt2rt::host

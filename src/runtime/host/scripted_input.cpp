/*
 * Turns script text into a list of button presses and plays them on a virtual SDL joystick, frame
 * by frame. start parses both scripts, sets up the log watch and opens the pad; step then compares
 * the frame number with each press and release. The second script waits in its own list until the
 * watch has counted enough hits, then joins the main list with its frames shifted. Frames are
 * matched by equality, so step has to be called for every frame number, without gaps.
 */
#include "runtime/host/scripted_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "runtime/core/env_string.h"
#include "runtime/core/log.h"
#include "runtime/host/input.h"

namespace kt2rt {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The <= lets start equal the size once, after a trailing separator, which yields an empty
    // piece that is dropped. Without another separator, end is the size and start passes it,
    // ending the loop.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace kt2rt

namespace kt2rt::host {
namespace {

struct ButtonName {
    const char* name;
    SDL_GamepadButton button;
};
// Names are compared whole and in lower case, with no blanks trimmed. The SDL value found here
// also serves as the virtual joystick's button index.
constexpr ButtonName kButtonNames[] = {
    {"cross", SDL_GAMEPAD_BUTTON_SOUTH},     {"circle", SDL_GAMEPAD_BUTTON_EAST},
    {"square", SDL_GAMEPAD_BUTTON_WEST},     {"triangle", SDL_GAMEPAD_BUTTON_NORTH},
    {"select", SDL_GAMEPAD_BUTTON_BACK},     {"start", SDL_GAMEPAD_BUTTON_START},
    {"l", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, {"r", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
    {"up", SDL_GAMEPAD_BUTTON_DPAD_UP},      {"down", SDL_GAMEPAD_BUTTON_DPAD_DOWN},
    {"left", SDL_GAMEPAD_BUTTON_DPAD_LEFT},  {"right", SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
};

// ScriptedPress::holdFrames has the same default; keep the two equal.
constexpr std::uint64_t kDefaultHold = 6;
// The refusal text in parseInputScript spells this number out, so change both together.
constexpr std::uint64_t kMaxRangePresses = 100000;

// Leading blanks, then decimal digits up to the first other character ("12ab" reads 12). No
// digits (a sign included) or a value beyond 64 bits gives nothing.
std::optional<std::uint64_t> readNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so value never wraps. With 1844674407370955161 read so far, a
        // next digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void refuse(const std::string& item, const char* why) {
    logMessage(kLogWarning, "GPU", "scripted input: item \"%s\" ignored: %s", item.c_str(), why);
}

} // namespace

void parseInputScript(const std::string& script, std::vector<ScriptedPress>& events) {
    for (const std::string& item : split(script, ',')) {
        const std::vector<std::string> fields = split(item, ':');
        // Empty fields are already gone, so ":cross" has one field and is skipped, and "5:cross:"
        // has two and gets the default hold.
        if (fields.size() < 2) continue;
        int button = -1;
        for (const ButtonName& b : kButtonNames) {
            if (fields[1] == b.name) button = b.button;
        }
        if (button < 0) continue;
        // The matched button name has no dash, so this one stands in the hold or a later field.
        // Without this test a hold of "5-3" would be read as 5.
        if (item.find('-') != std::string::npos && fields[0].find('-') == std::string::npos) {
            refuse(item, "a negative number");
            continue;
        }
        std::uint64_t hold = kDefaultHold;
        if (fields.size() >= 3) {
            std::optional<std::uint64_t> h = readNumber(fields[2]);
            if (!h) {
                refuse(item, "the hold is no frame count");
                continue;
            }
            hold = *h;
        }
        const std::string& when = fields[0];
        const size_t dash = when.find('-'), slash = when.find('/');
        // A range needs both marks in this order; "10-30/5" splits into 10, 30 and 5.
        if (dash != std::string::npos && slash != std::string::npos && dash < slash) {
            std::optional<std::uint64_t> first = readNumber(when.substr(0, dash));
            std::optional<std::uint64_t> last = readNumber(when.substr(dash + 1, slash - dash - 1));
            std::optional<std::uint64_t> step = readNumber(when.substr(slash + 1));
            if (!first || !last || !step) {
                refuse(item, dash == 0 ? "a negative number" : "the range is not first-last/step");
                continue;
            }
            // A step of 0 or 1 means every frame, which also keeps the divisions below from
            // dividing by zero.
            const std::uint64_t stride = *step < 2 ? 1 : *step;
            // Compared before adding 1, because the full 64-bit range at stride 1 would wrap the
            // count to 0. Exactly 100000 presses still pass. The first test keeps the unsigned
            // subtraction from wrapping; a range with first above last adds nothing and gives no
            // warning.
            if (*first <= *last && (*last - *first) / stride >= kMaxRangePresses) {
                refuse(item, "the range makes more than 100000 presses");
                continue;
            }
            // Counted, so a range that ends near the top of 64 bits cannot wrap.
            if (*first <= *last) {
                // For "10-30/5" this is 20 / 5 + 1 = 5 presses, at 10, 15, 20, 25 and 30.
                const std::uint64_t count = (*last - *first) / stride + 1;
                for (std::uint64_t k = 0; k < count; ++k) {
                    events.push_back({*first + k * stride, button, hold});
                }
            }
            continue;
        }
        std::optional<std::uint64_t> frame = readNumber(when);
        if (!frame) {
            refuse(item, when.find('-') != std::string::npos ? "a negative number"
                                                             : "the frame is no number that fits");
            continue;
        }
        events.push_back({*frame, button, hold});
    }
}

// The joystick is closed before the device behind it is detached.
ScriptedInput::~ScriptedInput() {
    if (joystick_ != nullptr) SDL_CloseJoystick(joystick_);
    if (joystickId_ != 0) SDL_DetachVirtualJoystick(joystickId_);
}

// Meant to run once per object: a second call would append to the lists and overwrite the pad's id
// and handle.
void ScriptedInput::start(const std::string& main, const std::string& after,
                          const std::string& then) {
    parseInputScript(main, events_);
    if (!after.empty()) {
        parseInputScript(then, anchored_);
        std::string anchor = after;
        // The last '#' splits off the count, so the text itself may contain others. "ready#3"
        // waits for the third hit on "ready"; a count that is missing, not a number or below 1
        // becomes 1.
        const size_t hash = anchor.rfind('#');
        if (hash != std::string::npos) {
            // long long: a long is 32 bits on Windows, where UINT32_MAX as a long is -1.
            const long long count = std::atoll(anchor.c_str() + hash + 1);
            anchorCount_ =
                count < 1 ? 1 : static_cast<std::uint32_t>(std::min<long long>(count, UINT32_MAX));
            anchor.resize(hash);
        }
        setLogWatchText(anchor);
        anchorHitsBefore_ = logWatchHits(); // the count runs on from earlier watches
    }
    if (events_.empty() && anchored_.empty()) return;

    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_VirtualJoystickDesc desc;
    // Clears the whole descriptor and sets its version, so it must come before the fields are
    // filled in.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    // One bit for each of the 6 axes, and below one for each of the 26 buttons; the masks must
    // agree with the counts above.
    desc.axis_mask = 0x3F;
    desc.button_mask = 0x3FFFFFF;
    desc.name = "KT2 scripted input";
    joystickId_ = SDL_AttachVirtualJoystick(&desc);
    // If attaching or opening fails, joystick_ stays null and step does nothing for the whole run.
    if (joystickId_ != 0) joystick_ = SDL_OpenJoystick(joystickId_);
    // The number covers the main script only; anchored presses join events_ later.
    logMessage(kLogInfo, "GPU", "scripted input: %zu events (virtual pad %s)", events_.size(),
               joystick_ != nullptr ? "ok" : SDL_GetError());
}

void ScriptedInput::step(std::uint64_t frame) {
    if (joystick_ == nullptr) return;
    // Fires once. Subtracting the count taken in start leaves out hits from before this run.
    if (!anchorReached_ && !anchored_.empty() &&
        logWatchHits() - anchorHitsBefore_ >= anchorCount_) {
        anchorReached_ = true;
        logMessage(kLogInfo, "GPU", "scripted input: anchor reached at frame %llu",
                   static_cast<unsigned long long>(frame));
        // Frame 0 of the anchored script is the frame after the anchor.
        for (ScriptedPress p : anchored_) {
            // With the anchor reached at frame 500, an anchored press at 10 moves to 511. The copy
            // is shifted, and the earliest possible result is the next frame, so none is due in
            // this step.
            p.frame += frame + 1;
            events_.push_back(p);
        }
    }
    for (const ScriptedPress& p : events_) {
        // Within one step, list order decides between events on the same button. For
        // "10-22/6:cross" with the default hold, the release of the press at 10 and the press at
        // 16 fall on the same frame; the release runs first, so the button stays down.
        if (p.frame == frame && !SDL_SetJoystickVirtualButton(joystick_, p.button, true)) {
            logMessage(kLogWarning, "GPU", "virtual button failed: %s", SDL_GetError());
        }
        // A diagnostic three frames after the press. It runs before the release below, so a hold
        // of 3 still reads as pressed, while a shorter one has already ended.
        if (frame == p.frame + 3) {
            const std::uint64_t pad = padState();
            SDL_Gamepad* gamepad = SDL_GetGamepadFromID(joystickId_);
            char* mapping = gamepad != nullptr ? SDL_GetGamepadMapping(gamepad) : nullptr;
            logMessage(
                kLogInfo, "GPU",
                "scripted input: button %d held, pad buttons now %06x (joy btn %d, gamepad %p btn %d, "
                "mapping %s)",
                p.button, static_cast<unsigned>(pad & 0xffffffffu),
                SDL_GetJoystickButton(joystick_, p.button) ? 1 : 0, static_cast<void*>(gamepad),
                gamepad != nullptr
                    ? (SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(p.button)) ? 1
                                                                                               : 0)
                    : -1,
                mapping != nullptr ? mapping : "none");
            // SDL hands over ownership of the mapping string; SDL_free accepts null.
            SDL_free(mapping);
        }
        // A hold of 0 presses and releases within the same step.
        if (frame == p.frame + p.holdFrames)
            SDL_SetJoystickVirtualButton(joystick_, p.button, false);
    }
}

namespace {

// Lives until the process ends: its joystick must not be closed after SDL has stopped.
ScriptedInput& processRun() {
    static ScriptedInput* run = new ScriptedInput;
    return *run;
}

} // namespace

// KT2_INPUT_THEN is read only when an anchor is set, since start ignores the second script without
// one.
void scriptedInputInit() {
    const std::string after = getEnvString("KT2_INPUT_AFTER");
    processRun().start(getEnvString("KT2_INPUT"), after,
                       after.empty() ? std::string() : getEnvString("KT2_INPUT_THEN"));
}

void scriptedInputStep(std::uint64_t frame) { processRun().step(frame); }

} // namespace kt2rt::host

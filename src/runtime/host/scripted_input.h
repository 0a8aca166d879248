// Scripted input for unattended runs: gamepad presses at given frames, from KT2_INPUT, and a second
// script (KT2_INPUT_THEN) that starts once a log line has shown an anchor text (KT2_INPUT_AFTER,
// "text" or "text#N" for the N-th such line). The presses go to a virtual SDL gamepad, "KT2
// scripted input", so they take the path of a real gamepad (SwapConfirm included).
//
// script := item ("," item)*
// item   := frame ":" button [":" hold]        hold in frames, 6 when absent
// frame  := N | first "-" last "/" step        every step-th frame from first to last
// button := cross | circle | square | triangle | select | start | l | r | up | down | left | right
//
// Frames count vblanks (the renderer's frame counter; the first vblank is frame 1). A press made in
// frame F's step is first seen by the game in the sample of the next vblank.
// Threads: emulation thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Joystick;

namespace kt2rt {

// The pieces between separators, in order; empty pieces are dropped, none is trimmed.
std::vector<std::string> split(const std::string& text, char separator);

} // namespace kt2rt

namespace kt2rt::host {

struct ScriptedPress {
    std::uint64_t frame = 0;
    int button = 0; // SDL gamepad button
    std::uint64_t holdFrames = 6;
    bool operator==(const ScriptedPress&) const = default;
};

// Appends the script's presses. Unknown buttons and items without a button are skipped; an item
// whose numbers are negative, not numbers, or too large, and a range of more than 100,000
// presses, is skipped with a warning that names it.
void parseInputScript(const std::string& script, std::vector<ScriptedPress>& events);

// One scripted run: the presses, the anchor and the virtual gamepad.
class ScriptedInput {
public:
    ScriptedInput() = default;
    ~ScriptedInput();
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;

    // Parses the scripts, sets the log watch for the anchor and, when there is any press,
    // attaches and opens the virtual gamepad (logging the "scripted input" line).
    void start(const std::string& main, const std::string& after, const std::string& then);
    // One frame: the anchor, then every press and release due at this frame.
    void step(std::uint64_t frame);

    const std::vector<ScriptedPress>& events() const { return events_; }
    bool active() const { return joystick_ != nullptr; }

private:
    std::vector<ScriptedPress> events_;
    std::vector<ScriptedPress> anchored_;
    std::uint32_t anchorCount_ = 1;
    std::uint32_t anchorHitsBefore_ = 0; // the watch's count when it began to look for the anchor
    bool anchorReached_ = false;
    std::uint32_t joystickId_ = 0;
    SDL_Joystick* joystick_ = nullptr;
};

// The process's run from the environment variables; called once by the renderer's start-up.
void scriptedInputInit();
// Called first in the renderer's per-frame hook, with the renderer's frame counter.
void scriptedInputStep(std::uint64_t frame);

} // namespace kt2rt::host

// The Settings tab's state: a working copy of the install folder's kt3recomp.ini (the same record,
// reader and writer as the game's), saved only when the user asks, and the pending key capture.
// GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host/game_settings.h"

namespace kt2l {

struct KeyBinding {
    const char* action; // the [Keys] entry
    const char* label;
    const char* defaults;
};
// The sixteen actions of the bindings table, in display order.
extern const KeyBinding defaultKeyBindings[16];

// Inserts the default keys of every action that has no entry (existing entries, even empty ones,
// stay).
void fillDefaultBindings(GameSettings& settings);
// Equal in everything the tab shows (HighFrameRate is not shown).
bool sameShownSettings(const GameSettings& a, const GameSettings& b);

// What the file looked like when the tab last read or wrote it: a change of either tells that
// someone else (the game) wrote it.
struct FileStamp {
    bool exists = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::filesystem::path& file);

// A key that the binding just made gives to `action` while `others` have it too.
struct KeyClash {
    std::string action;
    std::vector<std::string> keys;
    std::vector<std::string> others;
};

struct SettingsEditor {
    std::filesystem::path path;
    GameSettings edited;
    GameSettings saved;
    bool loaded = false;
    bool fileExists = false;
    std::string captureAction; // empty: no capture pending
    bool captureAdds = false;
    std::string statusText;
    bool statusIsError = false;
    double statusTime = -100;
    // Set while the player is asked whether a key stays on several actions.
    std::optional<KeyClash> clash;
    FileStamp stamp;
    double nextPoll = 0;

    void load(const std::filesystem::path& file);
    // Reads the file again and keeps the tab's unsaved changes on top of it, so a setting the
    // game wrote meanwhile is shown and survives.
    void reload();
    // Writes the file as it is on disk now with only the settings changed in the tab replaced;
    // its comments and unknown keys stay. A failure leaves `error` (when given) naming the file
    // the system refused and why.
    bool save(std::string* error = nullptr);
    // Shows what someone else wrote to the file while the tab has no unsaved change: looks at the
    // file's time and size at most a few times a second and reads it only when they changed.
    // True when the tab's values were read again.
    bool follow(double clock);
    bool dirty() const { return !sameShownSettings(edited, saved); }
    // The status text (after a save or a capture) shows for a few seconds.
    bool statusShown(double clock) const { return !statusText.empty() && clock - statusTime < 4; }
    // Offers a key (by its SDL scancode name) to the pending capture; true when consumed.
    bool captureKeyName(const std::string& name, double clock);
    // The same from an SDL scancode.
    bool captureKey(int scancode, double clock);
    // The action's keys back to its defaults.
    void resetKeys(const KeyBinding& binding, double clock);
    // The answers to a clash: the keys stay on every action that has them, or only on the one
    // just bound.
    void keepClash(double clock);
    void moveClash(double clock);
};

void drawSettingsTab(SettingsEditor& editor, float clock);

} // namespace kt2l

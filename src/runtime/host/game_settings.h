// The game settings file kt3recomp.ini. The runtime and the launcher's Settings tab compile this
// same reader and writer, so a file written by one reads identically in the other.
//
// kt3recomp.ini := line*           a line ends at LF; it is trimmed, so CR LF works too
//   line := ""                     blank, skipped
//         | (";" | "#") any        comment
//         | "[" section "]"        section header; the name is case-sensitive and untrimmed
//         | key "=" value          outside [Keys], value ends at its first ";"
//         | any                    no "=": skipped
// Unknown sections and keys are ignored; every [Keys] entry is kept. Integers are clamped on
// load. save writes the canonical layout with CR LF line ends; saveChangedSettings writes into the
// file as it stands, so the player's comments and keys that neither program knows stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct GameSettings {
    // [Display]
    std::int32_t WindowMode = 0;     // 0 windowed, 1 borderless desktop fullscreen, 2 fullscreen
    std::int32_t WindowWidth = 1440; // windowed size, pixels
    std::int32_t WindowHeight = 816;
    bool VSync = true;
    std::int32_t InternalScale = 3; // render resolution as a multiple of 480x272
    std::int32_t Aspect = 0;        // 0 keep 16:9, 1 stretch, 2 integer scale
    std::int32_t TextureFilter = 1; // 0 nearest, 1 linear
    std::int32_t Anisotropy = 8;
    std::int32_t MSAA = 0;
    std::int32_t TextureUpscale = 1; // 1 off, 2..4 upscaling factor
    bool FXAA = false;
    bool ShowFPS = false;
    std::int32_t FrameLimit = 60; // 0 unlimited
    bool HighFrameRate = false;
    // [Audio]
    std::int32_t MasterVolume = 100; // percent
    std::int32_t LatencyMs = 64;
    // [Input]
    std::int32_t StickDeadzone = 20; // percent
    bool SwapConfirm = false;
    // [Keys]: action name -> comma-separated SDL scancode names, names unknown to us included.
    std::map<std::string, std::string> keys;
    // [Debug]
    bool LogHLE = false;

    // Reads the file into this record; absent keys keep their values. False only when the file
    // cannot be opened (nothing changes then).
    bool load(const std::filesystem::path& path);
    // Replaces the file with the whole record, atomically. False (file untouched, nothing
    // created, error says why when given) when it cannot be written.
    bool save(const std::filesystem::path& path, std::string* error = nullptr) const;

    // The parsing and the canonical text of load and save, without the file.
    void parseText(std::string_view text);
    std::string canonicalText() const;
    // The text with this record written over it: a known key that reads differently is rewritten
    // in place (spacing and inline comment kept), one the text lacks is added to its section (the
    // section at the end when there is none), a [Keys] entry this record lacks is removed. Every
    // other line stays as it is. A text of nothing but white space gives the canonical file.
    std::string textOver(std::string_view text) const;

    bool operator==(const GameSettings&) const = default;
};

// Copies onto target every setting and [Keys] entry that differs between before and after (an
// entry absent from after is removed); the rest of target stays. An entry that before lacks is
// added only where target has none: the game fills in default bindings, which are no choice over
// a binding saved meanwhile.
void applyChanges(const GameSettings& before, const GameSettings& after, GameSettings& target);

// Writes into the file as it stands now only what differs between before and after: the file is
// read again, the changes applied to what it holds, and the result written over its own text.
// complete, when given, is applied to what the file holds before the changes. written (when given)
// receives what the file then holds. False, with the file as it was and error (when given) naming
// the file and the host's reason, when it cannot be read whole or written.
bool saveChangedSettings(const std::filesystem::path& path, const GameSettings& before,
                         const GameSettings& after, GameSettings* written = nullptr,
                         std::string* error = nullptr, void (*complete)(GameSettings&) = nullptr);

// The key names of a [Keys] value in order: split at its commas, pieces untrimmed, empty ones
// dropped. SDL names the comma key ",": at the start of a piece and followed by a separator or the
// end it is that key, not a separator ("Space,,", ",,Return").
std::vector<std::string> splitKeyNames(const std::string& value);

// True exactly for "1", "true" and "yes".
bool parseSettingsBool(const std::string& value);

// Without leading and trailing space, tab, line feed, vertical tab, form feed and carriage return.
std::string trimmed(const std::string& text);

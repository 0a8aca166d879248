/*
 * Reads, writes and merges the INI settings file, driven by the kRows table, which gives each key
 * its section, its GameSettings member and its limits. scanLines cuts text into lines with
 * offsets; parseText uses it to fill the members, and textOver uses it again to change only the
 * values that differ, so comments and unknown keys survive. saveChangedSettings ties these
 * together: it reads the file afresh, applies the difference between two settings objects to it
 * and writes the result. Key bindings live in a map of their own, outside the table's member
 * pointers.
 */
#include "runtime/host/game_settings.h"

#include "files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

namespace {

constexpr std::int32_t kNoLimit = std::numeric_limits<std::int32_t>::max();
// A settings file is a few hundred bytes; whatever lies beyond this is not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Larger than any screen (8K); a bigger window only makes the game fail to start.
constexpr std::int32_t kMaxWindowWidth = 7680;
constexpr std::int32_t kMaxWindowHeight = 4320;

enum class RowKind { Comment, Section, Int, Bool, Keys };

// Loaded integers below low become below; above high become high.
struct Clamp {
    std::int32_t low;
    std::int32_t high;
    std::int32_t below;
};

// One line of the canonical file, in file order. The reader takes each key's section from the
// Section row above it.
struct Row {
    // Decides which other fields count: Int rows have only intField, Bool rows only boolField, and
    // the rest have neither, so the kind must be checked before a member pointer is used. The Keys
    // row has a null text as well.
    RowKind kind;
    const char* text; // comment line, section name or key
    std::int32_t GameSettings::*intField;
    bool GameSettings::*boolField;
    Clamp clamp;
};

constexpr Row comment(const char* text) { return {RowKind::Comment, text, nullptr, nullptr, {}}; }
constexpr Row section(const char* name) { return {RowKind::Section, name, nullptr, nullptr, {}}; }
// below is apart from low so that a too small number can mean something else. FrameLimit has low 1
// and below 0, so 0 and -5 both load as 0, while WindowWidth, through the shorter overload, turns
// 100 into 480.
constexpr Row integer(const char* key, std::int32_t GameSettings::*field, std::int32_t low,
                      std::int32_t high, std::int32_t below) {
    return {RowKind::Int, key, field, nullptr, {low, high, below}};
}
constexpr Row integer(const char* key, std::int32_t GameSettings::*field, std::int32_t low,
                      std::int32_t high) {
    return integer(key, field, low, high, low);
}
constexpr Row boolean(const char* key, bool GameSettings::*field) {
    return {RowKind::Bool, key, nullptr, field, {}};
}

// A row placed here is loaded, written, compared and merged without further code. Each key must
// stand below its Section row, because findKey and textOver remember the last section they passed;
// row addresses also serve as map keys in textOver.
const Row kRows[] = {
    comment("; Kestrada Recompiled - settings"),
    section("Display"),
    comment("; WindowMode: 0=windowed 1=borderless 2=fullscreen"),
    integer("WindowMode", &GameSettings::WindowMode, 0, 2),
    integer("WindowWidth", &GameSettings::WindowWidth, 480, kMaxWindowWidth),
    integer("WindowHeight", &GameSettings::WindowHeight, 272, kMaxWindowHeight),
    boolean("VSync", &GameSettings::VSync),
    comment("; InternalScale: 1=480x272 (PSP), 2=960x544, 3=1440x816, 4=1920x1088 ..."),
    integer("InternalScale", &GameSettings::InternalScale, 1, 8),
    comment("; Aspect: 0=keep 16:9 1=stretch 2=integer scale"),
    integer("Aspect", &GameSettings::Aspect, 0, 2),
    comment("; TextureFilter: 0=nearest 1=linear"),
    integer("TextureFilter", &GameSettings::TextureFilter, 0, 1),
    integer("Anisotropy", &GameSettings::Anisotropy, 1, 16),
    integer("MSAA", &GameSettings::MSAA, 0, 8),
    comment("; TextureUpscale: 1=off 2..4=smooth texture upscaling"),
    integer("TextureUpscale", &GameSettings::TextureUpscale, 1, 4),
    boolean("FXAA", &GameSettings::FXAA),
    boolean("ShowFPS", &GameSettings::ShowFPS),
    integer("FrameLimit", &GameSettings::FrameLimit, 1, kNoLimit, 0),
    comment("; HighFrameRate: 60 FPS gameplay (engine frame-rate hook, experimental)"),
    boolean("HighFrameRate", &GameSettings::HighFrameRate),
    section("Audio"),
    integer("MasterVolume", &GameSettings::MasterVolume, 0, 100),
    integer("LatencyMs", &GameSettings::LatencyMs, 16, 500),
    section("Input"),
    integer("StickDeadzone", &GameSettings::StickDeadzone, 0, 90),
    boolean("SwapConfirm", &GameSettings::SwapConfirm),
    section("Keys"),
    {RowKind::Keys, nullptr, nullptr, nullptr, {}},
    section("Debug"),
    boolean("LogHLE", &GameSettings::LogHLE),
};

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(kWhiteSpace);
    // Blank text gives a view with a null data pointer, which scanLines has to allow for.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Like atoi, but a number beyond the 32-bit range saturates instead of being undefined.
std::int32_t parseInteger(std::string_view text) {
    // Text that does not start with a number gives 0 and trailing characters are ignored: "12abc"
    // is 12, "yes" is 0.
    std::size_t i = text.find_first_not_of(kWhiteSpace);
    if (i == std::string_view::npos) return 0;
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at the limit after each digit, so the next multiplication by 10 stays far inside 64
        // bits. "3000000000" becomes 2147483647, and "-3000000000" becomes -2147483648.
        if (value > limit) value = limit;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t clamped(std::int32_t value, const Clamp& clamp) {
    if (value < clamp.low) return clamp.below;
    return value > clamp.high ? clamp.high : value;
}

// Matches section and key exactly, upper and lower case included. Entries of [Keys] have no row,
// so callers deal with that section before they ask here.
const Row* findKey(std::string_view sectionName, std::string_view key) {
    std::string_view current;
    for (const Row& row : kRows) {
        if (row.kind == RowKind::Section) current = row.text;
        if ((row.kind == RowKind::Int || row.kind == RowKind::Bool) && current == sectionName &&
            key == row.text) {
            return &row;
        }
    }
    return nullptr;
}

// One line of a settings file as the reader sees it; offsets are into the whole text.
struct ScannedLine {
    enum Kind { Other, Header, Setting } kind = Other;
    std::size_t begin = 0;    // the line
    std::size_t end = 0;      // after its line break
    std::string_view section; // the current section (a header: the one it starts)
    std::string_view key;
    std::size_t valueAt = 0; // the value, without its inline comment and white space
    std::size_t valueSize = 0;
};

// Calls visit once per line in file order, comments and unusable lines included, with kind Other
// for those. A section name carries over to the lines below it until the next header; a last line
// without a line break counts too.
template <typename Visit>
void scanLines(std::string_view text, Visit&& visit) {
    std::string_view currentSection;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t lineBreak = text.find('\n', begin);
        ScannedLine scanned;
        scanned.begin = begin;
        scanned.end = lineBreak == std::string_view::npos ? text.size() : lineBreak + 1;
        std::string_view line = trim(text.substr(begin, scanned.end - begin));
        begin = scanned.end;
        scanned.section = currentSection;

        if (line.empty() || line.front() == ';' || line.front() == '#') {
            visit(scanned);
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            currentSection = line.substr(1, line.size() - 2);
            scanned.kind = ScannedLine::Header;
            scanned.section = currentSection;
            visit(scanned);
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            std::string_view value = line.substr(equals + 1);
            // [Keys] values keep a semicolon, which can be part of a key name there. Elsewhere it
            // starts a comment: "MSAA=4 ; note" gives the value "4".
            if (currentSection != "Keys") value = value.substr(0, value.find(';'));
            std::string_view valueTrimmed = trim(value);
            scanned.kind = ScannedLine::Setting;
            scanned.key = trim(line.substr(0, equals));
            // An empty value sits right after the "=".
            scanned.valueAt = static_cast<std::size_t>(
                (valueTrimmed.empty() ? value.data() : valueTrimmed.data()) - text.data());
            scanned.valueSize = valueTrimmed.size();
        }
        visit(scanned);
    }
}

std::string valueText(const GameSettings& settings, const Row& row) {
    if (row.kind == RowKind::Int) return std::to_string(settings.*row.intField);
    return settings.*row.boolField ? "1" : "0";
}

bool sameValue(const GameSettings& a, const GameSettings& b, const Row& row) {
    if (row.kind == RowKind::Int) return a.*row.intField == b.*row.intField;
    return a.*row.boolField == b.*row.boolField;
}

// The line break the text uses (CR LF when it has none).
std::string_view lineBreakOf(std::string_view text) {
    std::size_t at = text.find('\n');
    // The first line break decides for the whole text, so lines added by textOver follow the
    // file's own style.
    return at != std::string_view::npos && (at == 0 || text[at - 1] != '\r') ? "\n" : "\r\n";
}

// Reads the whole file: Missing when there is none, TooLarge past the limit (text then holds the
// part below it), Unreadable when it exists but cannot be read (error says why).
enum class ReadResult { Read, Missing, TooLarge, Unreadable };

ReadResult readWhole(const std::filesystem::path& path, std::string& text, std::string* error) {
    text.clear();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    auto unreadable = [&](const std::string& why) {
        if (error != nullptr) *error = "Cannot read " + path.string() + ": " + why;
        return ReadResult::Unreadable;
    };
    // Tested before ec, because looking up a missing file may set ec too, and a missing file is
    // not a failure.
    if (status.type() == std::filesystem::file_type::not_found) return ReadResult::Missing;
    if (ec) return unreadable(ec.message());
    if (status.type() == std::filesystem::file_type::directory) return unreadable("it is a folder");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return unreadable(std::generic_category().message(errno != 0 ? errno : EIO));
    char chunk[4096];
    while (text.size() <= kMaxFileBytes) {
        in.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return unreadable(std::generic_category().message(errno != 0 ? errno : EIO));
        // A short chunk is the end of the file; when the size is an exact multiple of 4096, the
        // last chunk is empty.
        if (in.gcount() < static_cast<std::streamsize>(sizeof chunk)) return ReadResult::Read;
    }
    text.resize(kMaxFileBytes);
    return ReadResult::TooLarge;
}

} // namespace

bool parseSettingsBool(const std::string& value) {
    return value == "1" || value == "true" || value == "yes";
}

std::string trimmed(const std::string& text) { return std::string(trim(text)); }

std::vector<std::string> splitKeyNames(const std::string& value) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos <= value.size()) {
        // A comma where a name should start is the comma key if another comma or the end follows.
        // "A,,,B" gives "A", "," and "B"; in ",A" the comma only separates. Spaces are kept as
        // part of a name.
        if (pos < value.size() && value[pos] == ',' &&
            (pos + 1 == value.size() || value[pos + 1] == ',')) {
            names.emplace_back(",");
            pos += 2;
            continue;
        }
        std::size_t end = value.find(',', pos);
        if (end == std::string::npos) end = value.size();
        if (end > pos) names.push_back(value.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

// Changes only what the text mentions, so members keep their previous values otherwise and the
// caller chooses the starting point. Of repeated keys the last wins, unknown ones are skipped, and
// integers are clamped to their row.
void GameSettings::parseText(std::string_view text) {
    scanLines(text, [&](const ScannedLine& line) {
        if (line.kind != ScannedLine::Setting) return;
        const std::string_view value = text.substr(line.valueAt, line.valueSize);
        if (line.section == "Keys") {
            keys[std::string(line.key)] = std::string(value);
            return;
        }
        const Row* row = findKey(line.section, line.key);
        if (row == nullptr) return;
        if (row->kind == RowKind::Int) {
            this->*row->intField = clamped(parseInteger(value), row->clamp);
        } else {
            this->*row->boolField = parseSettingsBool(std::string(value));
        }
    });
}

std::string GameSettings::canonicalText() const {
    std::string out;
    auto line = [&out](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        out.append(a).append(b).append(c).append("\r\n");
    };
    for (const Row& row : kRows) {
        switch (row.kind) {
        case RowKind::Comment:
            line(row.text);
            break;
        case RowKind::Section:
            line("[", row.text, "]");
            break;
        case RowKind::Int:
            line(row.text, "=", std::to_string(this->*row.intField));
            break;
        case RowKind::Bool:
            line(row.text, "=", this->*row.boolField ? "1" : "0");
            break;
        case RowKind::Keys:
            for (const auto& [action, scancodes] : keys) line(action, "=", scancodes);
            break;
        }
    }
    return out;
}

// Works on the differences: the text is parsed into read, and a setting is touched only where this
// object disagrees. A file with MasterVolume=150 reads as 100, so the line stays as it is while
// the volume is 100. A key absent from the text counts as having its default and is added only
// when the value differs from that. Blank text gets the canonical file instead.
std::string GameSettings::textOver(std::string_view text) const {
    if (trim(text).empty()) return canonicalText();
    GameSettings read;
    read.parseText(text);
    const std::string_view lineBreak = lineBreakOf(text);

    // Where each setting stands (its last line, the one that counts), the lines of [Keys] entries
    // and the line after which a section's new keys go (the last header or setting of its last block).
    std::map<const Row*, ScannedLine> rowLines;
    std::map<std::string, ScannedLine, std::less<>> keyLines;
    // Holds repeated entries too, unlike keyLines: a removed binding must lose all its lines, or
    // an earlier one would count again at the next load.
    std::vector<ScannedLine> keyEntries;
    std::map<std::string, std::size_t, std::less<>> sectionEnds;
    scanLines(text, [&](const ScannedLine& line) {
        if (line.kind == ScannedLine::Header) sectionEnds[std::string(line.section)] = line.end;
        if (line.kind != ScannedLine::Setting) return;
        sectionEnds[std::string(line.section)] = line.end;
        if (line.section == "Keys") {
            keyLines[std::string(line.key)] = line;
            keyEntries.push_back(line);
        } else if (const Row* row = findKey(line.section, line.key)) {
            rowLines[row] = line;
        }
    });

    struct Edit {
        std::size_t at;
        std::size_t size;
        std::string with;
    };
    std::vector<Edit> edits;
    std::map<std::string, std::string> added; // section -> new lines
    std::vector<std::string> sectionOrder;
    auto add = [&](std::string_view sectionName, std::string_view key, std::string_view value) {
        // Collected per section, so a section gets one insertion with its new lines in the order
        // they were added.
        std::string& lines = added[std::string(sectionName)];
        lines.append(key).append("=").append(value).append(lineBreak);
    };
    std::string_view currentSection;
    for (const Row& row : kRows) {
        if (row.kind == RowKind::Section) {
            currentSection = row.text;
            sectionOrder.emplace_back(row.text);
        }
        if (row.kind == RowKind::Keys) {
            for (const auto& [action, value] : keys) {
                auto it = read.keys.find(action);
                if (it != read.keys.end() && it->second == value) continue;
                if (it == read.keys.end()) {
                    add(currentSection, action, value);
                } else {
                    const ScannedLine& line = keyLines.at(action);
                    edits.push_back({line.valueAt, line.valueSize, value});
                }
            }
            for (const ScannedLine& line : keyEntries) {
                if (keys.find(std::string(line.key)) == keys.end()) {
                    edits.push_back({line.begin, line.end - line.begin, {}});
                }
            }
        }
        if (row.kind != RowKind::Int && row.kind != RowKind::Bool) continue;
        if (sameValue(*this, read, row)) continue;
        if (auto it = rowLines.find(&row); it != rowLines.end()) {
            edits.push_back({it->second.valueAt, it->second.valueSize, valueText(*this, row)});
        } else {
            add(currentSection, row.text, valueText(*this, row));
        }
    }
    std::string tail;
    // Sections the text has are extended at their end; the others are gathered in tail, in table
    // order, and go after everything.
    for (const std::string& name : sectionOrder) {
        auto lines = added.find(name);
        if (lines == added.end()) continue;
        auto end = sectionEnds.find(name);
        if (end != sectionEnds.end()) {
            // A last line without a line break gets one before the new lines.
            const bool broken = text[end->second - 1] == '\n';
            edits.push_back(
                {end->second, 0, (broken ? "" : std::string(lineBreak)) + lines->second});
        } else {
            tail.append("[").append(name).append("]").append(lineBreak).append(lines->second);
        }
    }
    if (!tail.empty()) {
        if (text.back() != '\n') tail.insert(0, lineBreak);
        edits.push_back({text.size(), 0, tail});
    }

    // Additions before a removal that starts where they go.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        // An insertion at 100 must come before a removal of 20 bytes at 100: the other way round,
        // copied would be 120 and edit.at - copied would wrap below zero. The stable sort also
        // keeps tail behind a section's lines inserted at the same end of the text.
        return a.at != b.at ? a.at < b.at : a.size < b.size;
    });
    std::string out;
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(copied, edit.at - copied)).append(edit.with);
        copied = edit.at + edit.size;
    }
    out.append(text.substr(copied));
    return out;
}

bool GameSettings::load(const std::filesystem::path& path) {
    std::string text;
    const ReadResult read = readWhole(path, text, nullptr);
    // The settings stay untouched on false. Of a too large file the part that was read still
    // counts and the result is true.
    if (read == ReadResult::Missing || read == ReadResult::Unreadable) return false;
    parseText(text);
    return true;
}

bool GameSettings::save(const std::filesystem::path& path, std::string* error) const {
    // Replaces the file by the canonical text, so a user's own comments and unknown keys go;
    // saveChangedSettings keeps them.
    return writeFileAtomically(path, canonicalText(), error);
}

// A three-way merge: target takes over only what changed from before to after. If before has
// MasterVolume 80 and after 60, target gets 60, while a WindowMode that differs only in target
// stays.
void applyChanges(const GameSettings& before, const GameSettings& after, GameSettings& target) {
    for (const Row& row : kRows) {
        if ((row.kind == RowKind::Int || row.kind == RowKind::Bool) &&
            !sameValue(before, after, row)) {
            if (row.kind == RowKind::Int) target.*row.intField = after.*row.intField;
            else target.*row.boolField = after.*row.boolField;
        }
    }
    for (const auto& [action, value] : after.keys) {
        auto it = before.keys.find(action);
        // A newly added action leaves a binding that target already has for it; a changed one
        // replaces it.
        if (it == before.keys.end()) target.keys.emplace(action, value);
        else if (it->second != value) target.keys[action] = value;
    }
    for (const auto& [action, value] : before.keys) {
        if (after.keys.find(action) == after.keys.end()) target.keys.erase(action);
    }
}

// Merges into a fresh reading of the file, so changes made to it in the meantime are kept. A
// missing file leaves text empty, and textOver then returns the full canonical file.
bool saveChangedSettings(const std::filesystem::path& path, const GameSettings& before,
                         const GameSettings& after, GameSettings* written, std::string* error,
                         void (*complete)(GameSettings&)) {
    std::string text;
    switch (readWhole(path, text, error)) {
    case ReadResult::Read:
    case ReadResult::Missing:
        break;
    case ReadResult::Unreadable:
        return false;
    case ReadResult::TooLarge:
        // Writing over the part that was read would cut off the rest.
        if (error != nullptr) *error = "Cannot update " + path.string() + ": the file is too large";
        return false;
    }
    GameSettings merged;
    merged.parseText(text);
    // Runs before applyChanges, so the changes made in after win over whatever complete fills in;
    // what it sets is written as well, wherever it differs from the file.
    if (complete != nullptr) complete(merged);
    applyChanges(before, after, merged);
    if (!writeFileAtomically(path, merged.textOver(text), error)) return false;
    // Set only after a successful write, so on failure the caller's object is unchanged.
    if (written != nullptr) *written = std::move(merged);
    return true;
}

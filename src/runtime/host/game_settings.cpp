#include "runtime/host/game_settings.h"

#include "runtime/host/atomic_file.h"

#include <fstream>
#include <limits>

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
    RowKind kind;
    const char* text;   // comment line, section name or key
    std::int32_t GameSettings::*intField;
    bool GameSettings::*boolField;
    Clamp clamp;
};

constexpr Row comment(const char* text) { return {RowKind::Comment, text, nullptr, nullptr, {}}; }
constexpr Row section(const char* name) { return {RowKind::Section, name, nullptr, nullptr, {}}; }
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
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Like atoi, but a number beyond the 32-bit range saturates instead of being undefined.
std::int32_t parseInteger(std::string_view text) {
    std::size_t i = text.find_first_not_of(kWhiteSpace);
    if (i == std::string_view::npos) return 0;
    bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) value = limit;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t clamped(std::int32_t value, const Clamp& clamp) {
    if (value < clamp.low) return clamp.below;
    return value > clamp.high ? clamp.high : value;
}

const Row* findKey(std::string_view sectionName, std::string_view key) {
    std::string_view current;
    for (const Row& row : kRows) {
        if (row.kind == RowKind::Section) current = row.text;
        if ((row.kind == RowKind::Int || row.kind == RowKind::Bool) && current == sectionName && key == row.text) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

bool parseSettingsBool(const std::string& value) { return value == "1" || value == "true" || value == "yes"; }

std::string trimmed(const std::string& text) { return std::string(trim(text)); }

void GameSettings::parseText(std::string_view text) {
    std::string currentSection;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            currentSection = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, equals));
        std::string_view value = line.substr(equals + 1);
        if (currentSection != "Keys") value = value.substr(0, value.find(';'));
        value = trim(value);

        if (currentSection == "Keys") {
            keys[std::string(key)] = std::string(value);
            continue;
        }
        const Row* row = findKey(currentSection, key);
        if (row == nullptr) continue;
        if (row->kind == RowKind::Int) {
            this->*row->intField = clamped(parseInteger(value), row->clamp);
        } else {
            this->*row->boolField = parseSettingsBool(std::string(value));
        }
    }
}

std::string GameSettings::canonicalText() const {
    std::string out;
    auto line = [&out](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        out.append(a).append(b).append(c).append("\r\n");
    };
    for (const Row& row : kRows) {
        switch (row.kind) {
        case RowKind::Comment: line(row.text); break;
        case RowKind::Section: line("[", row.text, "]"); break;
        case RowKind::Int: line(row.text, "=", std::to_string(this->*row.intField)); break;
        case RowKind::Bool: line(row.text, "=", this->*row.boolField ? "1" : "0"); break;
        case RowKind::Keys:
            for (const auto& [action, scancodes] : keys) line(action, "=", scancodes);
            break;
        }
    }
    return out;
}

bool GameSettings::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    char chunk[4096];
    while (text.size() < kMaxFileBytes) {
        in.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.gcount() < static_cast<std::streamsize>(sizeof chunk)) break;
    }
    parseText(text);
    return true;
}

bool GameSettings::save(const std::filesystem::path& path, std::string* error) const {
    return writeFileAtomically(path, canonicalText(), error);
}

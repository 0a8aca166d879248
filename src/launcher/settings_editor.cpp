#include "launcher/settings_editor.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "imgui_internal.h"
#include "launcher/gui_look.h"
#include "launcher/text_encoding.h"

namespace kt2l {

namespace fs = std::filesystem;

// clang-format off
const KeyBinding defaultKeyBindings[16] = {
    {"Cross", "Cross (confirm)", "Space,Return"}, {"Circle", "Circle (cancel)", "Escape,Backspace"},
    {"Square", "Square", "F"},                    {"Triangle", "Triangle", "R"},
    {"L", "L trigger", "Q"},                      {"R", "R trigger", "E"},
    {"Start", "Start", "Tab"},                    {"Select", "Select", "C"},
    {"Up", "D-pad up", "Up"},                     {"Down", "D-pad down", "Down"},
    {"Left", "D-pad left", "Left"},               {"Right", "D-pad right", "Right"},
    {"StickUp", "Analog up", "W"},                {"StickDown", "Analog down", "S"},
    {"StickLeft", "Analog left", "A"},            {"StickRight", "Analog right", "D"},
};
// clang-format on

namespace {

// Key names as the game reads them: SDL's lookup ignores letter case.
bool sameKey(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool holds(const std::vector<std::string>& keys, const std::string& key) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return sameKey(k, key); });
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The name the bindings table shows for an action ("Analog left" for StickLeft).
std::string actionLabel(const std::string& action) {
    for (const KeyBinding& b : defaultKeyBindings)
        if (action == b.action) return b.label;
    return action;
}

// "Cross (confirm) and L trigger" for Cross and L.
std::string listedLabels(const std::vector<std::string>& actions) {
    std::vector<std::string> labels;
    for (const std::string& action : actions) labels.push_back(actionLabel(action));
    return listed(labels);
}

std::string joinKeys(const std::vector<std::string>& keys) {
    std::string value;
    for (const std::string& key : keys) value += (value.empty() ? "" : ",") + key;
    return value;
}

} // namespace

void fillDefaultBindings(GameSettings& settings) {
    for (const KeyBinding& b : defaultKeyBindings) settings.keys.emplace(b.action, b.defaults);
}

bool sameShownSettings(const GameSettings& a, const GameSettings& b) {
    GameSettings x = a;
    x.HighFrameRate = b.HighFrameRate;
    return x == b;
}

namespace {

// The file as the tab shows it: defaults for what it lacks, every action bound.
GameSettings readShown(const fs::path& file, bool& exists) {
    GameSettings g;
    std::error_code ec;
    exists = fs::is_regular_file(file, ec);
    if (exists) g.load(file);
    fillDefaultBindings(g);
    return g;
}

} // namespace

FileStamp stampOf(const fs::path& file) {
    FileStamp stamp;
    std::error_code ec;
    stamp.exists = fs::is_regular_file(file, ec);
    if (!stamp.exists) return stamp;
    stamp.time = fs::last_write_time(file, ec);
    const std::uintmax_t size = fs::file_size(file, ec);
    stamp.size = ec ? 0 : size;
    return stamp;
}

void SettingsEditor::load(const fs::path& file) {
    path = file;
    stamp = stampOf(file); // before the read: a write during it is seen at the next look
    edited = readShown(file, fileExists);
    saved = edited;
    loaded = true;
    captureAction.clear();
    clash.reset();
}

void SettingsEditor::reload() {
    stamp = stampOf(path);
    GameSettings disk = readShown(path, fileExists);
    GameSettings merged = disk;
    applyChanges(saved, edited, merged);
    saved = std::move(disk);
    edited = std::move(merged);
}

bool SettingsEditor::save(std::string* error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    GameSettings merged;
    if (!saveChangedSettings(path, saved, edited, &merged, error, fillDefaultBindings))
        return false;
    stamp = stampOf(path);
    saved = merged;
    edited = std::move(merged);
    fileExists = true;
    return true;
}

bool SettingsEditor::follow(double clock) {
    constexpr double kPollSeconds = 0.25;
    if (!loaded || clock < nextPoll) return false;
    nextPoll = clock + kPollSeconds;
    // An unsaved edit keeps the tab as it is; the stamp stays old, so the file is read once the
    // tab is clean again (saved or reverted).
    if (stampOf(path) == stamp || dirty()) return false;
    reload();
    return true;
}

namespace {

// The other actions of the table that have one of the keys.
std::optional<KeyClash> findClash(const GameSettings& g, const std::string& action,
                                  const std::vector<std::string>& keys) {
    KeyClash clash;
    clash.action = action;
    for (const KeyBinding& b : defaultKeyBindings) {
        auto it = g.keys.find(b.action);
        if (b.action == action || it == g.keys.end()) continue;
        bool shares = false;
        for (const std::string& key : keys) {
            if (!holds(splitKeyNames(it->second), key)) continue;
            shares = true;
            if (!holds(clash.keys, key)) clash.keys.push_back(key);
        }
        if (shares) clash.others.push_back(b.action);
    }
    if (clash.others.empty()) return std::nullopt;
    return clash;
}

} // namespace

void SettingsEditor::resetKeys(const KeyBinding& binding, double clock) {
    edited.keys[binding.action] = binding.defaults;
    clash = findClash(edited, binding.action, splitKeyNames(binding.defaults));
    if (clash) {
        statusText = std::string(binding.label) + " bound to " + binding.defaults;
        statusIsError = false;
        statusTime = clock;
    }
}

void SettingsEditor::keepClash(double clock) {
    if (!clash) return;
    std::vector<std::string> all = {clash->action};
    all.insert(all.end(), clash->others.begin(), clash->others.end());
    statusText = joinKeys(clash->keys) + " stays on " + listedLabels(all);
    statusIsError = false;
    statusTime = clock;
    clash.reset();
}

void SettingsEditor::moveClash(double clock) {
    if (!clash) return;
    for (const std::string& other : clash->others) {
        std::vector<std::string> kept;
        for (const std::string& key : splitKeyNames(edited.keys[other]))
            if (!holds(clash->keys, key)) kept.push_back(key);
        edited.keys[other] = joinKeys(kept);
    }
    statusText = joinKeys(clash->keys) + " moved to " + actionLabel(clash->action) + ", off " +
                 listedLabels(clash->others);
    statusIsError = false;
    statusTime = clock;
    clash.reset();
}

bool SettingsEditor::captureKeyName(const std::string& name, double clock) {
    if (captureAction.empty()) return false;
    if (name.empty()) return true; // a key without a name cannot be written; keep waiting
    std::string& value = edited.keys[captureAction];
    if (!captureAdds) {
        value = name;
    } else {
        const std::vector<std::string> keys = splitKeyNames(value);
        if (std::find(keys.begin(), keys.end(), name) == keys.end())
            value = value.empty() ? name : value + "," + name;
    }
    statusText = actionLabel(captureAction) + " bound to " + value;
    statusIsError = false;
    statusTime = clock;
    clash = findClash(edited, captureAction, {name});
    captureAction.clear();
    return true;
}

bool SettingsEditor::captureKey(int scancode, double clock) {
    if (captureAction.empty()) return false;
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    return captureKeyName(name != nullptr ? name : "", clock);
}

namespace {

constexpr ImU32 kCyan = 0xFFFFD136, kPink = 0xFFA34FFF, kAmber = 0xFF47B5FF, kGreen = 0xFF97DC3D,
                kViolet = 0xFFFF6C8B, kRed = 0xFF6C5DFF, kMuted = 0xFFC8A096;

// A label on the row, its help marker, and the cursor at the widget column.
void rowLabel(const char* label, const char* help = nullptr) {
    const float s = uiScale();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    noteItem(label);
    if (help != nullptr) {
        ImGui::SameLine();
        helpMarker(help);
        noteItem(std::string("(?) ") + label);
    }
    // A label (with its marker) wider than the column pushes the widget right, never under it.
    const float labelEnd =
        ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
    ImGui::SameLine(std::max(190 * s, labelEnd + ImGui::GetStyle().ItemSpacing.x));
    ImGui::SetNextItemWidth(-1);
}

bool combo(const char* id, int& value, const std::vector<std::pair<int, const char*>>& items) {
    const char* preview = items.front().second;
    for (const auto& [v, text] : items)
        if (v == value) preview = text;
    bool changed = false;
    const bool open = ImGui::BeginCombo(id, preview);
    noteItem(id);
    if (open) {
        for (const auto& [v, text] : items) {
            if (ImGui::Selectable(text, v == value)) {
                value = v;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

// A slider with its value written beside the track, where the thumb never covers it. `lowest`,
// when given, is shown instead of the format at the range's low end ("Muted"). The text keeps a
// box as wide as the widest it can be, so the track does not change length with the value.
void valueSlider(const char* id, int& value, int min, int max, const char* format,
                 const char* lowest = nullptr) {
    auto text = [&](int v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, v == min && lowest != nullptr ? lowest : format, v);
        return std::string(buffer);
    };
    const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
    const float box = std::max(ImGui::CalcTextSize(text(min).c_str()).x,
                               ImGui::CalcTextSize(text(max).c_str()).x);
    ImGui::SetNextItemWidth(
        std::max(ImGui::GetContentRegionAvail().x - box - spacing, ImGui::GetFrameHeight()));
    ImGui::SliderInt(id, &value, min, max, "");
    noteItem(id);
    const std::string shown = text(value);
    ImGui::SameLine(0, spacing + box - ImGui::CalcTextSize(shown.c_str()).x);
    ImGui::TextUnformatted(shown.c_str());
    noteItem(std::string("value ") + id);
}

void displayCard(GameSettings& g) {
    const float s = uiScale();
    rowLabel("Window mode");
    combo("##wm", g.WindowMode,
          {{0, "Windowed"}, {1, "Borderless fullscreen"}, {2, "Exclusive fullscreen"}});

    rowLabel("Window size", "Initial size of the game window in windowed mode.");
    const float w = ImGui::GetContentRegionAvail().x;
    const float widgetX = ImGui::GetCursorPosX();
    // A narrow card gives the preset list the whole row and puts the two fields below it, so the
    // widest preset still reads whole.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float presetWidth = ImGui::CalcTextSize("3840 x 2160").x + 2 * style.FramePadding.x +
                              ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
    const bool stacked = w * 0.46f < presetWidth;
    ImGui::SetNextItemWidth(stacked ? w : w * 0.46f);
    char preview[32];
    std::snprintf(preview, sizeof preview, "%d x %d", g.WindowWidth, g.WindowHeight);
    const bool open = ImGui::BeginCombo("##res", preview);
    noteItem("##res");
    if (open) {
        static const int presets[][2] = {{960, 544},   {1280, 720},  {1440, 816}, {1600, 900},
                                         {1920, 1080}, {2560, 1440}, {3840, 2160}};
        for (const auto& p : presets) {
            char text[32];
            std::snprintf(text, sizeof text, "%d x %d", p[0], p[1]);
            if (ImGui::Selectable(text, g.WindowWidth == p[0] && g.WindowHeight == p[1])) {
                g.WindowWidth = p[0];
                g.WindowHeight = p[1];
            }
        }
        ImGui::EndCombo();
    }
    if (stacked) ImGui::SetCursorPosX(widgetX);
    else ImGui::SameLine();
    ImGui::SetNextItemWidth(stacked ? (w - style.ItemSpacing.x) / 2 : w * 0.25f);
    if (ImGui::InputInt("##ww", &g.WindowWidth, 0, 0))
        g.WindowWidth = std::clamp(g.WindowWidth, 480, 7680);
    noteItem("##ww");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputInt("##wh", &g.WindowHeight, 0, 0))
        g.WindowHeight = std::clamp(g.WindowHeight, 272, 4320);
    noteItem("##wh");

    rowLabel("Aspect ratio");
    combo("##asp", g.Aspect,
          {{0, "Keep 16:9 (letterbox)"},
           {1, "Stretch to window"},
           {2, "Integer scale (pixel perfect)"}});
    rowLabel("Frame limit", "0 = unlimited. The game logic is designed for 60 FPS.");
    valueSlider("##fl", g.FrameLimit, 0, 240, "%d FPS", "Unlimited");
    rowLabel("Vertical sync");
    ImGui::Checkbox("##vs", &g.VSync);
    noteItem("##vs");
    // At 320, or further left when the card is too narrow for the pair there.
    const float pair =
        ImGui::CalcTextSize("Show FPS").x + style.ItemSpacing.x + ImGui::GetFrameHeight();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::SameLine(
        std::max(std::min(320 * s, right - pair),
                 ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + 2 * style.ItemSpacing.x));
    ImGui::TextUnformatted("Show FPS");
    noteItem("Show FPS");
    ImGui::SameLine();
    ImGui::Checkbox("##fps", &g.ShowFPS);
    noteItem("##fps");
}

void graphicsCard(GameSettings& g) {
    const float s = uiScale();
    rowLabel("Internal resolution",
             "Renders the 3D scene at a multiple of the PSP's native 480x272.");
    valueSlider("##scale", g.InternalScale, 1, 8, "%dx");
    ImGui::SetCursorPosX(190 * s);
    char chip[32];
    std::snprintf(chip, sizeof chip, "%d x %d", g.InternalScale * 480, g.InternalScale * 272);
    drawChip(chip, g.InternalScale < 6 ? kCyan : kAmber);
    static const char* const kScaleNotes[] = {"native PSP",
                                              "~qHD",
                                              "~HD+",
                                              "~1080p",
                                              "~1440p+",
                                              "~1440p+",
                                              "~4K+, needs a fast GPU",
                                              "~4K+, needs a fast GPU"};
    ImGui::SameLine();
    colorText(kMuted, "%s", kScaleNotes[std::clamp(g.InternalScale, 1, 8) - 1]);
    rowLabel("Texture filtering");
    combo("##tf", g.TextureFilter, {{0, "Nearest (sharp pixels)"}, {1, "Linear (smooth)"}});
    rowLabel("Anisotropic filtering");
    combo("##an", g.Anisotropy, {{1, "Off"}, {2, "2x"}, {4, "4x"}, {8, "8x"}, {16, "16x"}});
    rowLabel("Anti-aliasing");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.55f);
    int msaa = g.MSAA;
    if (combo("##msaa", msaa, {{0, "Off"}, {2, "2x MSAA"}, {4, "4x MSAA"}, {8, "8x MSAA"}}))
        g.MSAA = msaa;
    ImGui::SameLine();
    ImGui::Checkbox("FXAA", &g.FXAA);
    noteItem("FXAA");
    rowLabel("Texture upscaling",
             "Smooths the PSP's low-resolution textures. Costs VRAM and load time.");
    combo("##up", g.TextureUpscale,
          {{1, "Off"}, {2, "2x smooth"}, {3, "3x smooth"}, {4, "4x smooth"}});
}

// The heights the Audio and Controller cards' contents took in the last frame (0 before the
// first): the cards are made as tall, so nothing in them is cut off (a narrow window wraps the
// Controller's help onto more lines). GUI thread only.
float gAudioNeeds = 0;
float gControllerNeeds = 0;

// How tall the current card must be to hold what it has drawn so far, with half its padding
// below, as the cards of the first row have.
float cardNeeds() {
    return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y +
           ImGui::GetStyle().WindowPadding.y / 2;
}

void audioCard(GameSettings& g) {
    rowLabel("Master volume");
    valueSlider("##vol", g.MasterVolume, 0, 100, "%d%%", "Muted");
    rowLabel("Latency", "Lower is more responsive; raise it if you hear crackling.");
    valueSlider("##lat", g.LatencyMs, 16, 500, "%d ms");
    gAudioNeeds = cardNeeds();
}

void controllerCard(GameSettings& g) {
    const float s = uiScale();
    rowLabel("Stick deadzone", "Applies to the left analog stick of game controllers.");
    valueSlider("##dz", g.StickDeadzone, 0, 90, "%d%%");
    rowLabel("Swap confirm / cancel",
             "Use the right face button (Circle position) to confirm, like Japanese releases.");
    ImGui::Checkbox("##swap", &g.SwapConfirm);
    noteItem("##swap");
    ImGui::Dummy({0, 4 * s});
    // In the small font, so the card fits beside the bindings at the window's default size.
    pushFont(uiFonts().small);
    colorTextWrapped(kMuted, "Game controllers are detected automatically (Xbox, PlayStation and "
                             "SDL-compatible pads). Hold Shift while moving with the keyboard to "
                             "walk slowly; hold ` (grave) to fast-forward.");
    ImGui::PopFont();
    noteItem("controller help");
    ImGui::Dummy({0, 2 * s});
    ImGui::Checkbox("Verbose HLE log (debug)", &g.LogHLE);
    noteItem("Verbose HLE log (debug)");
    gControllerNeeds = cardNeeds();
}

void keysCard(SettingsEditor& e, float clock) {
    const float s = uiScale();
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
    // A narrow card tightens the table (cell and button padding, the label column to its longest
    // label, or less, below) so the keys column keeps room for the key names.
    float widest = 0;
    for (const KeyBinding& b : defaultKeyBindings)
        widest = std::max(widest, ImGui::CalcTextSize(b.label).x);
    const bool narrow = ImGui::GetContentRegionAvail().x < (130 + 150 + 160) * s;
    if (narrow) {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {4 * s, ImGui::GetStyle().CellPadding.y});
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {6 * s, ImGui::GetStyle().FramePadding.y});
    }
    // The three buttons of a row must fit whole, whatever the font makes of their labels.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float buttons = ImGui::CalcTextSize("Set").x + ImGui::CalcTextSize("Add").x +
                          ImGui::CalcTextSize("Reset").x + 6 * style.FramePadding.x +
                          2 * style.ItemSpacing.x;
    // A narrow table's labels give way to the widest key name bound, down to their longest word:
    // a label wraps onto a second line before a key name is shortened.
    float labelWidth = 130 * s;
    if (narrow) {
        float widestWord = 0, widestKey = 0;
        for (const KeyBinding& b : defaultKeyBindings) {
            for (const char* word = b.label; *word != '\0';) {
                const char* end = std::strchr(word, ' ');
                if (end == nullptr) end = word + std::strlen(word);
                widestWord = std::max(widestWord, ImGui::CalcTextSize(word, end).x);
                word = *end == ' ' ? end + 1 : end;
            }
            for (const std::string& key : splitKeyNames(e.edited.keys[b.action]))
                widestKey = std::max(widestKey, tagSize(key.c_str()).x);
        }
        const float room = ImGui::GetContentRegionAvail().x - style.ScrollbarSize -
                           6 * style.CellPadding.x - std::ceil(buttons);
        labelWidth = std::clamp(std::floor(room - widestKey - 1), std::ceil(widestWord),
                                std::min(130 * s, std::ceil(widest)));
    }
    flattenNextRegion();
    const bool shown = ImGui::BeginTable("binds", 3, flags, {0, ImGui::GetContentRegionAvail().y});
    if (!shown) {
        if (narrow) ImGui::PopStyleVar(2);
        return;
    }
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("PSP control", ImGuiTableColumnFlags_WidthFixed, labelWidth);
    ImGui::TableSetupColumn("Keys", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("##actions", ImGuiTableColumnFlags_WidthFixed,
                            narrow ? std::ceil(buttons) : std::max(150 * s, std::ceil(buttons)));
    // The headers only name the columns (nothing sorts or moves them), so they take no focus.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (int column = 0; column < 3; ++column) {
        ImGui::TableSetColumnIndex(column);
        ImGui::TableHeader(ImGui::TableGetColumnName(column));
        noteItem(std::string("header ") + ImGui::TableGetColumnName(column));
    }
    ImGui::PopItemFlag();
    for (const KeyBinding& b : defaultKeyBindings) {
        ImGui::PushID(b.action);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(b.label);
        ImGui::PopTextWrapPos();
        ImGui::TableNextColumn();
        const std::string& value = e.edited.keys[b.action];
        if (e.captureAction == b.action) {
            colorText(withAlpha(kCyan, 0.6f + 0.4f * std::sin(6 * clock)), "%s",
                      e.captureAdds ? "press a key to add..." : "press a key...");
        } else if (splitKeyNames(value).empty()) {
            colorText(kRed, "unbound");
        } else {
            // Tags flow onto more lines when the column is narrow; a name wider than the whole
            // column is shortened (the tooltip shows it).
            const float cellLeft = ImGui::GetCursorScreenPos().x;
            const float cellWidth = ImGui::GetContentRegionAvail().x;
            int n = 0;
            for (const std::string& key : splitKeyNames(value)) {
                pushFont(uiFonts().small);
                const std::string shown = elideEnd(key, cellWidth - tagSize("").x);
                ImGui::PopFont();
                const float width = tagSize(shown.c_str()).x;
                if (n > 0 && ImGui::GetItemRectMax().x + 4 * s + width <= cellLeft + cellWidth)
                    ImGui::SameLine(0, 4 * s);
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3 * s);
                drawTag(shown.c_str());
                noteItem(std::string("key ") + std::to_string(n++) + "##" + b.action);
                if (shown != key && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", key.c_str());
            }
        }
        ImGui::TableNextColumn();
        if (ImGui::SmallButton("Set")) {
            e.captureAction = b.action;
            e.captureAdds = false;
        }
        noteItem(std::string("Set##") + b.action);
        ImGui::SameLine();
        if (ImGui::SmallButton("Add")) {
            e.captureAction = b.action;
            e.captureAdds = true;
        }
        noteItem(std::string("Add##") + b.action);
        ImGui::SameLine();
        if (ImGui::SmallButton("Reset")) e.resetKeys(b, clock);
        noteItem(std::string("Reset##") + b.action);
        ImGui::PopID();
    }
    ImGui::EndTable();
    if (narrow) ImGui::PopStyleVar(2);
}

// After a binding that gives a key to more than one action: say so, and let the player keep it
// on all of them or move it.
void clashPrompt(SettingsEditor& e, float clock) {
    const float s = uiScale();
    const KeyClash& c = *e.clash;
    const std::string keys = listed(c.keys);
    const std::string label = actionLabel(c.action);
    const std::string question =
        keys + (c.keys.size() == 1 ? " is" : " are") + " also bound to " + listedLabels(c.others);
    pushFont(uiFonts().heading);
    ImGui::TextUnformatted(question.c_str());
    ImGui::PopFont();
    noteItem(question);
    colorText(kMuted, "Each of them reacts to %s. Keep it that way, or move %s to %s alone.",
              keys.c_str(), c.keys.size() == 1 ? "it" : "them", label.c_str());
    ImGui::Dummy({0, 6 * s});
    const std::string move = "Move to " + label;
    const float buttons = ImGui::CalcTextSize(move.c_str()).x + ImGui::CalcTextSize("Keep both").x +
                          4 * ImGui::GetStyle().FramePadding.x + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, ImGui::GetContentRegionAvail().x - buttons));
    const char* keepLabel = c.others.size() == 1 ? "Keep both" : "Keep all";
    // The question opens on the answer that takes no key away, with the focus mark, so Enter or
    // Space gives it at once; Escape gives it too, as the way out that changes nothing more.
    const ImGuiContext& g = *GImGui;
    const bool answerFocused = g.NavCursorVisible && (g.NavId == ImGui::GetID(keepLabel) ||
                                                      g.NavId == ImGui::GetID(move.c_str()));
    bool keep = ImGui::Button(keepLabel);
    if (!answerFocused) focusLastItem();
    noteItem("Keep both");
    ImGui::SameLine();
    const bool moved = ImGui::Button(move.c_str());
    noteItem("Move key");
    keep |= ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    if (keep) e.keepClash(clock);
    else if (moved) e.moveClash(clock);
}

void captureModal(SettingsEditor& e, float clock) {
    const float s = uiScale();
    if ((!e.captureAction.empty() || e.clash) && !ImGui::IsPopupOpen("Bind key"))
        ImGui::OpenPopup("Bind key");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {26 * s, 20 * s});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14 * s);
    if (ImGui::BeginPopupModal("Bind key", nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!e.captureAction.empty()) {
            pushFont(uiFonts().heading);
            ImGui::Text("%s a key for %s", e.captureAdds ? "Add" : "Press",
                        actionLabel(e.captureAction).c_str());
            ImGui::PopFont();
            colorText(kMuted, "Any key works, including Escape. Current: %s",
                      e.edited.keys[e.captureAction].c_str());
            ImGui::Dummy({0, 6 * s});
            spinner(8 * s, 2.5f * s, kCyan, clock);
            ImGui::SameLine();
            ImGui::TextUnformatted("Waiting for input...");
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x -
                                 100 * s);
            if (ImGui::Button("Cancel", {100 * s, 0})) e.captureAction.clear();
        } else if (e.clash) {
            clashPrompt(e, clock);
        } else {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
}

void statusBar(SettingsEditor& e, float clock) {
    const float s = uiScale();
    const bool dirty = e.dirty();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4 * s);
    if (dirty) {
        statusDot(kAmber);
        ImGui::SameLine();
        colorText(kAmber, "Unsaved changes");
    } else if (e.fileExists) {
        statusDot(kGreen);
        ImGui::SameLine();
        colorText(kMuted, "Saved");
    } else {
        statusDot(kMuted);
        ImGui::SameLine();
        colorText(kMuted, "Defaults (file not created yet)");
    }
    ImGui::SameLine();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float buttons = 3 * 120 * s + 2 * spacing;
    const float room = right - buttons - ImGui::GetCursorPosX() - 24 * s;
    const float lineY = ImGui::GetCursorPosY();
    if (e.statusShown(clock)) {
        const std::string shown = elideEnd("  " + e.statusText, room);
        colorText(e.statusIsError ? kRed : kGreen, "%s", shown.c_str());
        noteItem("settings status");
        if (shown.size() != e.statusText.size() + 2 && ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", e.statusText.c_str());
    } else {
        pushFont(uiFonts().small);
        const std::string full = pathToUtf8(e.path);
        colorText(kMuted, "%s", elideFront("  ", full, room).c_str());
        noteItem("settings path");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", full.c_str());
        ImGui::PopFont();
    }
    // The three buttons on one row of their own, 6 above the text line.
    const ImVec2 at(right - buttons, lineY - 6 * s);
    ImGui::SetCursorPos(at);
    const bool defaults = ImGui::Button("Defaults", {120 * s, 34 * s});
    noteItem("Defaults");
    if (defaults) {
        e.edited = GameSettings();
        e.edited.keys.clear();
        fillDefaultBindings(e.edited);
    }
    ImGui::SetCursorPos({at.x + 120 * s + spacing, at.y});
    if (ImGui::Button("Revert", {120 * s, 34 * s})) e.edited = e.saved;
    noteItem("Revert");
    ImGui::SetCursorPos({at.x + 2 * (120 * s + spacing), at.y});
    if (gradientButton("Save", {120 * s, 34 * s}, kViolet, kPink, dirty || !e.fileExists)) {
        std::string error;
        const bool ok = e.save(&error);
        e.statusText =
            ok ? "Settings saved"
               : "Could not write the settings file " + pathToUtf8(e.path) + ": " + error;
        e.statusIsError = !ok;
        e.statusTime = clock;
    }
}

} // namespace

void drawSettingsTab(SettingsEditor& e, float clock) {
    const float s = uiScale();
    GameSettings& g = e.edited;
    // Below the scroll region: 2 of space and the 64 tall status bar, each after the item spacing.
    const float below = 2 * s + 64 * s + 2 * ImGui::GetStyle().ItemSpacing.y;
    ImGui::BeginChild("settingsScroll", {0, ImGui::GetContentRegionAvail().y - below},
                      ImGuiChildFlags_NavFlattened);
    const float gap = 1.6f * ImGui::GetStyle().ItemSpacing.x;
    const float cardWidth = (ImGui::GetContentRegionAvail().x - gap) / 2;
    if (beginCard("display", {cardWidth, 266 * s}, kCyan, "\u25A3  Display", nullptr))
        displayCard(g);
    endCard();
    ImGui::SameLine(0, gap);
    if (beginCard("graphics", {cardWidth, 266 * s}, kPink, "\u2726  Graphics", nullptr))
        graphicsCard(g);
    endCard();
    ImGui::Dummy({0, 4 * s});
    // The left column (Audio, 4 of space, Controller, with the item spacing between them) is as
    // tall as the Keyboard card beside it: both fill the room left, and grow when the cards need
    // more, which the scroll region then reaches.
    const float audioHeight = gAudioNeeds > 0 ? gAudioNeeds : 150 * s;
    const float between = 4 * s + 2 * ImGui::GetStyle().ItemSpacing.y;
    const float room = std::max(ImGui::GetContentRegionAvail().y - 2 * s, 360 * s);
    const float controllerHeight = std::max(room - audioHeight - between, gControllerNeeds);
    const float H = audioHeight + between + controllerHeight;
    ImGui::BeginGroup();
    if (beginCard("audio", {cardWidth, audioHeight}, kAmber, "\u266B  Audio", nullptr))
        audioCard(g);
    endCard();
    ImGui::Dummy({0, 4 * s});
    if (beginCard("input", {cardWidth, controllerHeight}, kGreen, "\u25CE  Controller", nullptr))
        controllerCard(g);
    endCard();
    ImGui::EndGroup();
    ImGui::SameLine(0, gap);
    if (beginCard("keys", {cardWidth, H}, kViolet, "\u2328  Keyboard bindings", nullptr))
        keysCard(e, clock);
    endCard();
    ImGui::EndChild();
    ImGui::Dummy({0, 2 * s});
    if (beginCard("settingsBar", {0, 64 * s}, kViolet, nullptr, nullptr)) statusBar(e, clock);
    endCard();
    captureModal(e, clock);
}

} // namespace kt2l

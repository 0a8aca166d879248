// The build panel at the bottom of the Install tab: the stage timeline, progress, status, the
// buttons that start, cancel and play, and the build log. It reads one Builder snapshot per
// frame and copies only the log lines it has not seen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "imgui.h"
#include "launcher/gui_look.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGameRunningText = "The game is running: quit it before recompiling.";

constexpr float kLogMinHeight = 60;  // the log view's least height, at scale 1
constexpr ImVec2 kLogPadding{12, 8}; // around the log view's lines, at scale 1

constexpr const char* kChipNames[8] = {"Compiler", "Validate", "Load", "Translate",
                                       "Compile",  "Icon",     "Link", "Install"};

ImU32 levelColor(int level) {
    switch (level) {
    case kLineOk:
        return palette::green;
    case kLineWarning:
        return palette::amber;
    case kLineError:
        return palette::red;
    case kLineDetail:
        return palette::muted;
    default:
        return palette::text;
    }
}

void drawStageTimeline(LauncherApp& app, const BuildSnapshot& snap) {
    const float s = uiScale();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float gap = 6 * s;
    const float cw = (ImGui::GetContentRegionAvail().x - 7 * gap) / 8, ch = 30 * s, r = ch / 2;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* f = uiFonts().small;
    for (int n = 1; n <= 8; ++n) {
        const ImVec2 a(p.x + float(n - 1) * (cw + gap), p.y), b(a.x + cw, a.y + ch);
        const bool done = (snap.stage > n && snap.stage != 0) || (snap.finished && snap.succeeded);
        const bool active = snap.stage == n && !snap.finished && snap.running;
        const bool failedHere =
            snap.finished && !snap.succeeded && snap.stage == n && !snap.cancelled;
        // Done, but past a problem the log names (a disc without an icon).
        const std::string& warnings = snap.stageWarnings[std::size_t(n)];
        const bool warned = done && !warnings.empty();
        ImU32 label = palette::muted;
        if (failedHere) {
            list->AddRectFilled(a, b, withAlpha(palette::red, 0.25f), r);
            list->AddRect(a, b, palette::red, r, 0, 1.5f * s);
            label = palette::red;
        } else if (active) {
            const float k = 0.75f + 0.25f * std::sin(5 * app.clock);
            drawGlow(list, {(a.x + b.x) / 2, (a.y + b.y) / 2}, 0.6f * cw,
                     withAlpha(palette::pink, 0.3f * k), 10);
            addGradientRect(list, a, b, withAlpha(palette::violet, k), withAlpha(palette::pink, k),
                            r, true);
            label = IM_COL32_WHITE;
        } else if (warned) {
            list->AddRectFilled(a, b, withAlpha(palette::amber, 0.16f), r);
            list->AddRect(a, b, withAlpha(palette::amber, 0.7f), r, 0, s);
            label = palette::amber;
        } else if (done) {
            list->AddRectFilled(a, b, withAlpha(palette::green, 0.16f), r);
            list->AddRect(a, b, withAlpha(palette::green, 0.7f), r, 0, s);
            label = palette::green;
        } else {
            list->AddRect(a, b, 0x22FFFFFF, r, 0, s);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%s%s",
                      warned ? "\u26A0 "
                      : done ? "\u2713 "
                             : "",
                      kChipNames[n - 1]);
        const ImVec2 ts = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, text);
        list->AddText(f, f->LegacySize, {a.x + (cw - ts.x) / 2, a.y + (ch - ts.y) / 2}, label,
                      text);
        noteRect(std::string("stage ") + kChipNames[n - 1], a, b, list);
        // The mark says what the log says.
        if (warned && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(a, b))
            wrappedTooltip(warnings.c_str(), true);
    }
    ImGui::Dummy({ImGui::GetContentRegionAvail().x, ch});
}

void drawBuildLog(LauncherApp& app, float available) {
    const float s = uiScale();
    std::vector<LogLine> fresh;
    app.logCount = app.builder.copyLog(app.logCount, fresh);
    app.logLines.insert(app.logLines.end(), fresh.begin(), fresh.end());

    char header[64];
    std::snprintf(header, sizeof header, "Build log  (%zu lines)###buildlog", app.logLines.size());
    ImGui::SetNextItemOpen(app.settings.LogOpen, ImGuiCond_Once);
    const bool open = ImGui::CollapsingHeader(header);
    if (open != app.settings.LogOpen) {
        app.settings.LogOpen = open;
        app.saveSettings();
    }
    if (!open) return;
    const float h = std::max(available - ImGui::GetFrameHeightWithSpacing(), kLogMinHeight * s);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(p, {p.x + ImGui::GetContentRegionAvail().x, p.y + h},
                                              0xAA180806, 10 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kLogPadding.x * s, kLogPadding.y * s});
    ImGui::BeginChild("logview", {0, h}, ImGuiChildFlags_AlwaysUseWindowPadding,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PopStyleVar();
    // Only the reader's scrolling decides whether the view follows the newest lines: a view that
    // shrinks with the window keeps its scroll position, and would otherwise stop following.
    if (ImGui::GetScrollY() != app.logScrollSeen)
        app.logFollows = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 4;
    pushFont(uiFonts().mono);
    if (app.logLines.empty()) {
        colorText(palette::muted, "Output of the recompiler, compiler and linker appears here.");
    } else {
        const float left = ImGui::GetCursorPosX();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(app.logLines.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const LogLine& line = app.logLines[std::size_t(i)];
                colorText(withAlpha(palette::muted, 0.7f), "%s",
                          formatDuration(line.seconds).c_str());
                ImGui::SameLine(left + 52 * s);
                ImGui::PushStyleColor(ImGuiCol_Text, levelColor(line.level));
                ImGui::TextUnformatted(line.text.c_str(), line.text.c_str() + line.text.size());
                ImGui::PopStyleColor();
                if (std::size_t(i) + 1 == app.logLines.size()) noteItem("last log line");
            }
        }
    }
    // Room below the last line while a toast floats over the bottom of the view, so a reader at
    // the end still sees it above the toast; only as much as leaves the two lines before it in
    // sight, where the view is short.
    ImVec2 toastMin, toastMax;
    float under = 0;
    if (app.toastRect(toastMin, toastMax)) {
        const float endLines =
            3 * ImGui::GetTextLineHeightWithSpacing() - ImGui::GetStyle().ItemSpacing.y;
        const float spare = h - 2 * kLogPadding.y * s - endLines;
        under = std::min(ImGui::GetWindowPos().y + h - toastMin.y + 4 * s, spare);
    }
    ImGui::PopFont();
    if (under > 0) ImGui::Dummy({0, under});
    if (app.logFollows) ImGui::SetScrollHereY(1.0f);
    // A scroll asked for lands in the next frame, and the window draws only while something
    // moves: a view whose lines or scroll position changed is drawn until it stands still.
    const float contentEnd = ImGui::GetCursorPosY();
    if (ImGui::GetScrollY() != app.logScrollSeen || contentEnd != app.logContentEnd)
        app.busyFrames = std::max(app.busyFrames, 2);
    app.logScrollSeen = ImGui::GetScrollY();
    app.logContentEnd = contentEnd;
    ImGui::EndChild();
    noteItem("build log view");
}

// The outcome of a build started here, told once in a toast, whether or not the card shows.
void announceOutcome(LauncherApp& app, const BuildSnapshot& snap) {
    if (!app.awaitingResult || !snap.finished) return;
    app.awaitingResult = false;
    if (snap.succeeded)
        app.showToast(snap.upToDate ? "Already up to date - ready to play"
                                    : "Recompiled successfully - ready to play!",
                      false);
    else if (snap.cancelled) app.showToast("Build cancelled", false);
    else app.showToast("Build failed - see the log", true);
}

// The files, jobs, elapsed time and estimate beside the status; empty before the first build.
std::string progressDetails(const BuildSnapshot& snap) {
    std::string details;
    if (snap.stage == 0) return details;
    if (snap.filesTotal != 0) {
        details += "Files " + std::to_string(snap.filesCompiled) + "/" +
                   std::to_string(snap.filesToCompile) + " (" + std::to_string(snap.filesCached) +
                   " cached)";
        if (snap.running && snap.stage == kStageCompile)
            details += "  \u00B7  " + countOf(std::size_t(snap.activeJobs), "job");
        details += "   ";
    }
    details += "Elapsed " + formatDuration(snap.elapsed);
    if (snap.running)
        details += "   ETA " + (snap.eta >= 0 ? formatDuration(snap.eta) : std::string("--:--"));
    return details;
}

// The progress bar; under it the status on the left, cut short of the details on the right, and a
// failed build's error.
void drawProgress(const LauncherApp& app, const BuildSnapshot& snap, float rightEdge) {
    const float s = uiScale();
    char percent[16];
    // A running build never shows 100%.
    const float half = snap.finished && snap.succeeded ? 0.5f : 0.0f;
    std::snprintf(percent, sizeof percent, "%d%%",
                  static_cast<int>(std::floor(snap.overall * 100 + half)));
    progressBar(snap.overall, {0, 28 * s}, snap.running, app.clock,
                snap.stage != 0 ? percent : nullptr);

    const std::string status = buildStatusText(snap);
    const std::string details = progressDetails(snap);
    pushFont(uiFonts().small);
    const float dw = ImGui::CalcTextSize(details.c_str()).x;
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImU32 statusColor = !snap.finished || snap.succeeded ? palette::text
                              : snap.cancelled                 ? palette::amber
                                                               : palette::red;
    ImGui::PushClipRect(c, {c.x + avail - dw - 16 * s, c.y + 40 * s}, true);
    colorText(statusColor, "%s", status.c_str());
    ImGui::PopClipRect();
    if (!details.empty()) {
        ImGui::SameLine(rightEdge - dw);
        colorText(palette::muted, "%s", details.c_str());
    }
    if (snap.finished && !snap.succeeded && !snap.cancelled && !snap.error.empty())
        colorTextWrapped(palette::red, snap.error);
    ImGui::PopFont();
}

// The game in the install folder, as the buttons see it.
struct GameState {
    fs::path exe;
    bool built = false;   // the executable is there
    bool running = false; // the game the launcher started still runs
};

GameState gameState(const LauncherApp& app) {
    GameState game;
    game.exe = gameExePath(utf8ToPath(app.outText));
    std::error_code ec;
    game.built = !app.outText.empty() && fs::is_regular_file(game.exe, ec);
    game.running = app.gameRunning();
    return game;
}

// Recompile, with the reason on hover while it cannot be pressed; Cancel while a build runs.
void drawBuildButton(LauncherApp& app, const BuildSnapshot& snap, const GameState& game) {
    const float s = uiScale();
    ImFont* heading = uiFonts().heading;
    if (snap.running) {
        if (gradientButton("Cancel", {220 * s, 46 * s}, palette::red, palette::coral, true,
                           heading))
            app.builder.cancel();
        return;
    }
    const ToolchainPtr toolchain = pollToolchain();
    // One game at a time, and no build that would replace the executable under it.
    const bool canBuild = !game.running && app.disc.supported && toolchain != nullptr &&
                          toolchain->found && !app.outText.empty();
#if defined(_WIN32)
    const char* searching = "Still looking for the C++ compiler...";
    const char* install = "Install the Microsoft C++ Build Tools first.";
#else
    const char* searching = "Still looking for the C compiler...";
    const char* install = "Install a C compiler first.";
#endif
    const char* why = canBuild               ? nullptr
                      : game.running         ? kGameRunningText
                      : !app.disc.supported  ? "Select a supported disc image first."
                      : toolchain == nullptr ? searching
                      : toolchain->found     ? "Choose an install folder."
                                             : install;
    if (gradientButton(game.built ? "Recompile##go" : "Recompile", {220 * s, 46 * s}, palette::cyan,
                       palette::violet, canBuild, heading, why))
        startBuildFromGui(app);
}

void drawPlayButton(LauncherApp& app, const BuildSnapshot& snap, const GameState& game) {
    const float s = uiScale();
    if (gradientButton("\u25B6  Play", {170 * s, 46 * s}, palette::green, palette::teal,
                       game.built && !snap.running && !game.running, uiFonts().heading,
                       game.running ? "The game is running." : nullptr)) {
        std::string error;
        if (app.startGame(game.exe, &error)) app.showToast("Starting the game...", false);
        else app.showToast("Could not start the game: " + error, true);
    }
}

// "Full rebuild" with its help, and under it the game's name or the threads there are.
void drawRebuildOption(LauncherApp& app, const BuildSnapshot& snap, const GameState& game) {
    ImGui::BeginGroup();
    ImGui::BeginDisabled(snap.running);
    ImGui::Checkbox("Full rebuild", &app.fullRebuild);
    ImGui::EndDisabled();
    noteItem("Full rebuild");
    ImGui::SameLine();
    helpMarker(
        "Ignore the object cache and compile every file again. Normally only changed files are recompiled.");
    noteItem("(?) Full rebuild");
    pushFont(uiFonts().small);
    if (game.running) colorText(palette::green, "The game is running");
    else if (game.built)
        colorText(palette::muted, "Game: %s", pathToUtf8(game.exe.filename()).c_str());
    else colorText(palette::muted, "%u CPU threads available", unsigned(hardwareThreads()));
    noteItem("game or threads");
    ImGui::PopFont();
    ImGui::EndGroup();
}

// Recompile or Cancel, Play, the rebuild option, and "Open folder" at the right edge.
void drawButtons(LauncherApp& app, const BuildSnapshot& snap, float rightEdge) {
    const float s = uiScale();
    const GameState game = gameState(app);
    drawBuildButton(app, snap, game);
    ImGui::SameLine(0, 12 * s);
    drawPlayButton(app, snap, game);
    ImGui::SameLine(0, 16 * s);
    drawRebuildOption(app, snap, game);
    ImGui::SameLine(rightEdge - 130 * s);
    const bool openFolder = ImGui::Button("Open folder", {130 * s, 46 * s});
    noteItem("Open folder");
    if (openFolder) app.openFolder(utf8ToPath(app.outText));
}

// The log's header, and its view at its least when open, below what is drawn so far, is what the
// panel needs. The tab sized the panel by the last frame's need; one that changed since (the
// first frame, a wrapped error) is laid out again at once, so no frame that stays on screen cuts
// the log off, and a screenshot waits for that frame.
void noteLogNeeds(LauncherApp& app) {
    const float needs = ImGui::GetCursorPosY() + ImGui::GetFrameHeightWithSpacing() +
                        (app.settings.LogOpen ? kLogMinHeight * uiScale() : 0) +
                        ImGui::GetStyle().WindowPadding.y;
    const bool changed = std::abs(needs - app.buildPanelNeeds) > 0.5f;
    app.layoutSettling |= changed;
    if (changed || needs > ImGui::GetWindowHeight() + 0.5f)
        app.busyFrames = std::max(app.busyFrames, 2);
    app.buildPanelNeeds = needs;
}

} // namespace

std::string buildStatusText(const BuildSnapshot& snap) {
    if (snap.stage == 0) return "Ready when you are.";
    // A cancelled build stops where it was; its last progress text would read as if it went on.
    if (snap.finished && snap.cancelled)
        return std::string("Build cancelled during ") + stageName(snap.stage);
    std::string status = stageName(snap.stage);
    if (!snap.status.empty()) status += "  \u00B7  " + snap.status;
    return status;
}

void startBuildFromGui(LauncherApp& app) {
    if (app.gameRunning()) {
        app.showToast(kGameRunningText, true);
        return;
    }
    BuildOptions options;
    options.iso = utf8ToPath(app.isoText);
    options.outDir = utf8ToPath(app.outText);
    options.jobs = app.settings.Jobs;
    options.fullRebuild = app.fullRebuild;
    app.settings.IsoPath = options.iso;
    app.settings.OutDir = options.outDir;
    app.saveSettings();
    if (app.builder.start(options)) {
        app.logLines.clear();
        app.logCount = 0;
        app.awaitingResult = true;
    }
}

void drawBuildPanel(LauncherApp& app, float width, float height) {
    const float s = uiScale();
    // The frame's own snapshot: the panel shows the build as the frame loop sees it.
    const BuildSnapshot& snap = app.frameSnapshot;
    announceOutcome(app, snap);
    if (beginCard("build", {width, height}, palette::cyan, "Recompile", "4")) {
        const float rightEdge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
        drawStageTimeline(app, snap);
        ImGui::Dummy({0, 2 * s});
        drawProgress(app, snap, rightEdge);
        ImGui::Dummy({0, 4 * s});
        drawButtons(app, snap, rightEdge);
        ImGui::Dummy({0, 4 * s});
        noteLogNeeds(app);
        drawBuildLog(app, ImGui::GetContentRegionAvail().y);
    }
    endCard();
}

} // namespace kt2l

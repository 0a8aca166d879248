// The launcher's window: one SDL3 window with an OpenGL 3.3 context, drawn with Dear ImGui every
// frame: the animated backdrop, the header with the tabs Install, Settings and About, and a toast.
//
// Thread contract: everything here runs on the main thread. The build runs on the Builder's thread
// and the compiler search on its own; the window only polls them (snapshot, log copy, cancel).
// File dialogs answer from SDL's side; their answers wait in `pendingPick` for the next frame.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/builder.h"
#include "launcher/launcher_main.h"
#include "launcher/launcher_settings.h"
#include "launcher/process_runner.h"
#include "launcher/rgba_image.h"
#include "launcher/settings_editor.h"
#include "recompiler/disc_check.h"

struct SDL_Window;
struct SDL_GLContextState;
struct SDL_KeyboardEvent;
union SDL_Event;
struct ImDrawData;
struct ImVec2;

namespace kt2l {

struct Texture {
    unsigned name = 0; // OpenGL texture; 0 when there is none
    int width = 0;
    int height = 0;
};

// What a file dialog chose, handed from SDL's callback to the frame loop. The app and each open
// dialog share it, so a dialog that answers after the window has gone writes into live memory.
struct PendingPick {
    std::mutex mutex;
    bool folder = false;
    std::optional<std::filesystem::path> path;
    // The dialog could not be shown (no file-picker backend here): SDL's reason.
    std::optional<std::string> failure;
};

// While a text field takes the typing, the key presses that type characters (and Shift) are kept
// from Dear ImGui: its input queue lets each key change once per frame, so every character's own
// press and release would hold the next character back to a frame of its own. The text events
// carry what was typed; a key kept back on its press is kept back on its release too.
class TypingKeys {
public:
    // True when the key event is not for Dear ImGui.
    bool withhold(const SDL_KeyboardEvent& key, bool textWanted);

private:
    std::bitset<512> held_; // by SDL scancode
};

struct LauncherApp {
    explicit LauncherApp(const LaunchOptions& options);
    ~LauncherApp();
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // Opens the window and sets up the start state; false (with `exitCode` set) when it cannot.
    bool open();
    // One turn of the frame loop; false once a quit was requested (the frame is still shown).
    bool frame();
    // Cancels and joins the build, saves launcher.ini, tears the window down.
    void close();
    // open, frames until a quit, close; the exit code.
    int run();

    void showToast(const std::string& text, bool error);
    // Saves launcher.ini; a save that fails is shown to the player in the toast.
    void saveSettings();
    // The toast's screen rectangle, shadow included; false while no toast shows.
    bool toastRect(ImVec2& min, ImVec2& max) const;
    // Starts the game and watches it; false with the system's reason, or while the game the
    // launcher started still runs (one game at a time: they would share saves, settings and log).
    bool startGame(const std::filesystem::path& exe, std::string* error);
    bool gameRunning() const { return bool(game); }
    // When the watched game has ended: its line in the log and the Settings tab read again; true
    // then.
    bool checkGame();
    // "Open folder": shows the folder in the file manager, or says there is none.
    void openFolder(const std::filesystem::path& folder);
    // When the folder's opener has ended with an error: the same message as for a missing one.
    void checkOpener();
    // True while something on screen moves by itself, so the loop must draw at full rate.
    bool animating(const BuildSnapshot& snapshot) const;

    LaunchOptions options;
    SDL_Window* window = nullptr;
    SDL_GLContextState* glContext = nullptr;
    float clock = 0;
    // Drives the slow ambient motion (backdrop, emblem, the placeholder disc). It advances only
    // while frames follow one another, so a window that rested goes on where it stopped.
    float ambientClock = 0;
    float displayScale = 1.0f;
    float pendingScale = 0;
    int tab = 0; // 0 Install, 1 Settings, 2 About
    LauncherSettings settings;
    std::string isoText; // the two edited paths, UTF-8, any length
    std::string outText;
    DiscInfo disc;
    Texture discIcon;
    unsigned emblemTexture = 0;
    Builder builder;
    std::vector<LogLine> logLines;
    std::size_t logCount = 0;
    bool logFollows = true; // the log view stays at its newest line
    // Its scroll position in the last frame, to tell the reader's scrolling, and where its lines
    // ended.
    float logScrollSeen = 0;
    float logContentEnd = 0;
    // How tall the build panel must be for all it shows above the log, and the log at its least,
    // as the last frame measured it (0 before the first).
    float buildPanelNeeds = 0;
    // This frame was laid out from a measurement that it found out of date: the next one shows
    // the layout as it stays.
    bool layoutSettling = false;
    bool fullRebuild = false;
    bool awaitingResult = false;
    // The game started with Play while the launcher watches for its end, and its log file.
    ProcessHandle game;
    std::filesystem::path gameLog;
    float gameStarted = 0; // `clock` at the start; the game's line is stamped with its run time
    // The opener of "Open folder" while it runs, and what it was asked to show.
    ProcessHandle folderOpener;
    float folderOpenerStarted = 0;
    std::string folderOpenerTarget;
    SettingsEditor editor;
    std::string toastText;
    bool toastIsError = false;
    float toastTime = -100;

    // The frame loop's own state.
    bool autobuildPending = false;
    bool screenshotTaken = false;
    bool quit = false;
    int exitCode = 0;
    std::uint64_t startTicks = 0;
    // Frames still to draw after the last event or change; with none and nothing moving, the
    // frame on screen stands and nothing is drawn.
    int busyFrames = 0;
    std::uint64_t framesDrawn = 0;
    float lastFrameClock = 0; // `clock` of the last frame drawn
    TypingKeys typingKeys;
    int capturedKey = 0; // the SDL scancode the last key capture took, until it is let go; 0 none
    BuildSnapshot frameSnapshot; // the Builder's state as this frame's drawing sees it
    std::shared_ptr<PendingPick> pendingPick = std::make_shared<PendingPick>();
    bool imguiReady = false;

private:
    // The steps of a frame.
    void handleEvents();
    // True when it kept a key back from Dear ImGui.
    bool handleEvent(const SDL_Event& event);
    // The game's end, the folder opener and the settings file.
    void pollWatched();
    void takePendingPick();
    // Starts the build asked for at launch and ends the launcher once it is built, if asked to.
    void pollBuild();
    // The fonts for the display the window moved to.
    void applyDisplayScale();
    void drawFrame();
};

int runGui(const LaunchOptions& options);

void drawRoot(LauncherApp& app);
// 0 for an empty image; linear or nearest filtering, clamped edges, no mipmaps.
unsigned uploadTexture(const RgbaImage& image, bool linear);
bool saveScreenshot(LauncherApp& app, const std::filesystem::path& path, ImDrawData* drawData);

// The tabs and the panel.
void drawHeader(LauncherApp& app);
void drawAboutTab(LauncherApp& app);
void drawInstallTab(LauncherApp& app);
void drawBuildPanel(LauncherApp& app, float width, float height);
void startBuildFromGui(LauncherApp& app);
void selectIso(LauncherApp& app, const std::filesystem::path& path);
void selectInstallFolder(LauncherApp& app, const std::filesystem::path& path);
// Opens the system's file or folder dialog; the choice arrives in `pendingPick`.
void pickPath(LauncherApp& app, bool folder, const std::filesystem::path& initial);
// "12.3 GB free" for the volume of the path or its nearest existing parent; empty when unknown.
std::string freeDiskSpace(const std::filesystem::path& path);

// The status line under the build panel's progress bar.
std::string buildStatusText(const BuildSnapshot& snapshot);

// The log line for a game that ended with the exit code (128 + signal for a signal) after running
// `seconds`.
LogLine gameEndLine(int exitCode, const std::filesystem::path& log, double seconds);

// An input line over a std::string that grows with the text; true when edited this frame.
bool inputTextLine(const char* label, const char* hint, std::string& text);

} // namespace kt2l

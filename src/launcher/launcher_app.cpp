// The frame loop. It waits for events, draws at full rate while something moves (a build, the
// compiler search, a toast, a key capture, the first frames after input or a change) and
// otherwise draws nothing: it only wakes now and then to see whether the game has ended or a file
// dialog answered, so an idle launcher costs next to nothing.
#include "launcher/launcher_app.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "launcher/display_errors.h"
#include "launcher/emblem.h"
#include "launcher/gui_look.h"
#include "launcher/launcher_utils.h"
#include "launcher/png_codec.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"
#include "recompiler/build_info.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMessageTitle = "KT3 Launcher";
// About sixty turns of the loop per second while something moves, and four per second at rest, so
// the end of the game is noticed within roughly a quarter of a second.
constexpr int kEventWaitMs = 16;
constexpr int kIdleWaitMs = 250;
constexpr int kFramesAfterEvent = 6;
constexpr std::uint64_t kScreenshotSettleFrames = 8;
// The ambient motion moves by at most this much from one frame to the next.
constexpr float kAmbientStepSeconds = 0.1f;
constexpr float kToastSeconds = 4.0f;
constexpr const char* kNoPicker = "No file picker available here: type or drop the path";

// Under CI nobody is there to close the box, which would hold the run until its timeout: the
// text on standard error is all (the game's fatal errors follow the same rule).
void errorBox(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    const std::optional<std::string> ci = environmentVariable("CI");
    if (ci && !ci->empty()) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kMessageTitle, text.c_str(), nullptr);
}

// The surfaces borrow the pixels of images, so images must live until the surfaces are destroyed.
// SDL takes its own reference to each alternate size, which is why all three can be released at
// the end, even when some could not be made.
void setWindowIcon(SDL_Window* window) {
    RgbaImage images[3] = {renderEmblem(256), renderEmblem(64), renderEmblem(32)};
    SDL_Surface* surfaces[3] = {};
    for (int i = 0; i < 3; ++i)
        surfaces[i] =
            SDL_CreateSurfaceFrom(images[i].width, images[i].height, SDL_PIXELFORMAT_ABGR8888,
                                  images[i].rgba.data(), images[i].width * 4);
    if (surfaces[0] != nullptr) {
        for (int i = 1; i < 3; ++i)
            if (surfaces[i] != nullptr) SDL_AddSurfaceAlternateImage(surfaces[0], surfaces[i]);
        SDL_SetWindowIcon(window, surfaces[0]);
    }
    for (SDL_Surface* surface : surfaces) SDL_DestroySurface(surface);
}

// A key that types a character: a printable key code, without Ctrl (unless with Alt, as AltGr
// reads) and without the system key.
bool typesCharacter(const SDL_KeyboardEvent& key) {
    // Keys without a character, such as arrows and function keys, carry the scancode mask; Enter,
    // Tab, Escape and Backspace lie below 0x20.
    if ((key.key & SDLK_SCANCODE_MASK) != 0 || key.key < 0x20 || key.key == SDLK_DELETE)
        return false;
    const bool ctrl = (key.mod & SDL_KMOD_CTRL) != 0, alt = (key.mod & SDL_KMOD_ALT) != 0;
    return !(ctrl && !alt) && (key.mod & SDL_KMOD_GUI) == 0;
}

} // namespace

// While a text field is active, keys that type are kept from Dear ImGui as key presses. held_
// remembers each key whose press was kept back, so that its repeats and its release are kept back
// too, even if the field has lost the focus by then. A release whose press went through also goes
// through, or Dear ImGui would think the key still down.
bool TypingKeys::withhold(const SDL_KeyboardEvent& key, bool textWanted) {
    static_assert(SDL_SCANCODE_COUNT <= 512);
    const auto code = static_cast<std::size_t>(key.scancode);
    if (code >= held_.size()) return false;
    if (!key.down) {
        const bool held = held_[code];
        held_[code] = false;
        return held;
    }
    if (held_[code]) return true; // a repeat
    const bool shift = key.key == SDLK_LSHIFT || key.key == SDLK_RSHIFT;
    if (!textWanted || !(shift || typesCharacter(key))) return false;
    held_[code] = true;
    return true;
}

LauncherApp::LauncherApp(const LaunchOptions& runOptions) : options(runOptions) {}

// run has normally closed everything already; a second close finds no window and no Dear ImGui and
// stops early.
LauncherApp::~LauncherApp() { close(); }

// There is one toast at a time: a new one replaces the old and starts its four seconds afresh.
void LauncherApp::showToast(const std::string& text, bool error) {
    toastText = text;
    toastIsError = error;
    toastTime = clock;
}

void LauncherApp::saveSettings() {
    std::string error;
    if (!settings.save(&error)) showToast("Your choices were not saved: " + error, true);
}

// False when there is no toast or its time is over, and then min and max are left alone. The pill
// is the text with 20 on each side and 12 above and below, centred, its lower edge 28 above the
// bottom of the window, all scaled.
bool LauncherApp::toastRect(ImVec2& min, ImVec2& max) const {
    if (toastText.empty() || clock - toastTime >= kToastSeconds) return false;
    const float s = uiScale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImFont* f = uiFonts().semibold;
    const ImVec2 ts = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, toastText.c_str());
    const float y0 = vp->Pos.y + vp->Size.y - ts.y - 24 * s - 28 * s;
    const float x0 = vp->Pos.x + (vp->Size.x - ts.x) / 2 - 20 * s;
    min = {x0, y0};
    max = {x0 + ts.x + 40 * s, y0 + ts.y + 24 * s + 4 * s}; // the shadow lies 4s lower
    return true;
}

// Only one game runs at a time. It starts in its own folder, and the log named later is the one in
// that folder; on failure the earlier game and log values stay as they were.
bool LauncherApp::startGame(const fs::path& exe, std::string* error) {
    if (gameRunning()) {
        if (error != nullptr) *error = "the game is already running";
        return false;
    }
    SpawnedProcess spawned;
    if (!spawnWatched({pathArgument(exe)}, exe.parent_path(), spawned, error)) return false;
    game = std::move(spawned.process);
    gameLog = exe.parent_path() / "kt3recomp.log";
    gameStarted = clock;
    return true;
}

// True only in the call that finds the game ended. The wait has no timeout, so the frame loop is
// not held up, and the exit code is read before the handle is dropped.
bool LauncherApp::checkGame() {
    if (!game) return false;
    std::vector<ProcessHandle*> one = {&game};
    if (waitAnyProcess(one, 0) != 0) return false;
    logLines.push_back(gameEndLine(processExitCode(game), gameLog, clock - gameStarted));
    game.reset();
    // The game may have written its settings (the F1 overlay, or the file's first creation).
    editor.reload();
    return true;
}

namespace {

// An opener that fails later than this has shown the folder: it ran the file manager itself,
// and what that ends with says nothing about the opening.
constexpr float kOpenerWatchSeconds = 10.0f;

std::string noFileManagerText(const std::string& folder) {
    return "No file manager available here to open " + folder;
}

} // namespace

// A file manager that cannot even be started is reported at once; one that starts and then fails
// is caught later by checkOpener.
void LauncherApp::openFolder(const fs::path& folder) {
    folderOpener.reset(); // an earlier opener still running is left to itself
    folderOpenerTarget = pathToUtf8(folder);
    folderOpenerStarted = clock;
    if (!exploreFolder(folder, folderOpener))
        showToast(noFileManagerText(folderOpenerTarget), true);
}

void LauncherApp::checkOpener() {
    if (!folderOpener) return;
    std::vector<ProcessHandle*> one = {&folderOpener};
    const int ended = waitAnyProcess(one, 0);
    // -1 means it is still running, so it is looked at again in the next turn.
    if (ended == -1) return;
    // A wait that ends in any other way than with this process counts as success, so no message is
    // shown without a known exit code.
    const int code = ended == 0 ? processExitCode(folderOpener) : 0;
    folderOpener.reset();
    if (code != 0 && clock - folderOpenerStarted < kOpenerWatchSeconds)
        showToast(noFileManagerText(folderOpenerTarget), true);
}

// Codes above 128 are read as the Unix way of reporting a signal: 139 is signal 11. Others except
// 0, negative ones included, are reported as plain errors.
LogLine gameEndLine(int code, const fs::path& log, double seconds) {
    LogLine line;
    line.seconds = seconds;
    const std::string where = ". Its log: " + pathToUtf8(log);
    if (code == 0) {
        line.level = kLineInfo;
        line.text = "The game ended (exit code 0)" + where;
    } else if (code > 128) {
        line.level = kLineError;
        line.text = "The game crashed (signal " + std::to_string(code - 128) + ", exit code " +
                    std::to_string(code) + ")" + where;
    } else {
        line.level = kLineError;
        line.text =
            "The game stopped with an error (exit code " + std::to_string(code) + ")" + where;
    }
    return line;
}

// While this is true the loop draws at full rate. A new moving part has to be added here,
// otherwise it stands still until the next input. A null toolchain means the compiler search is
// not over, and a requested screenshot counts until it is taken.
bool LauncherApp::animating(const BuildSnapshot& s) const {
    return s.running || awaitingResult || autobuildPending || !editor.captureAction.empty() ||
           (!toastText.empty() && clock - toastTime < kToastSeconds) || editor.statusShown(clock) ||
           pollToolchain() == nullptr || (!options.screenshot.empty() && !screenshotTaken) ||
           ImGui::IsAnyItemActive();
}

// Builds things in the order they depend on each other: SDL, window, OpenGL context, Dear ImGui,
// fonts and textures, then the saved choices. On false, exitCode is set and run still calls close,
// which copes with a start that got only part of the way.
bool LauncherApp::open() {
    SDL_SetHint("SDL_IME_IMPLEMENTED_UI", "1");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        errorBox(std::string("Could not initialize SDL: ") + SDL_GetError());
        exitCode = 1;
        return false;
    }
    ignoreErrorsOfVanishedRequestors();
    // These take effect when the window and its context are created, so they must come before
    // both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);

    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    float s0 = SDL_GetDisplayContentScale(display);
    // A scale that could not be found is 0; written this way the test also turns away a value that
    // is not a number.
    if (!(s0 > 0)) s0 = 1;
    int width = static_cast<int>(float(options.width > 0 ? options.width : 1280) * s0);
    int height = static_cast<int>(float(options.height > 0 ? options.height : 900) * s0);
    SDL_Rect bounds;
    // Unless a width was asked for, the window is held to 94 percent of the usable screen. At a
    // scale of 1.5 the wish is 1920 x 1350; on 1920 x 1040 usable it becomes 1804 x 977.
    if (options.width <= 0 && SDL_GetDisplayUsableBounds(display, &bounds)) {
        width = std::min(width, static_cast<int>(float(bounds.w) * 0.94f));
        height = std::min(height, static_cast<int>(float(bounds.h) * 0.94f));
    }
    SDL_WindowFlags flags =
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    // A screenshot is drawn into its own framebuffer, so the window need not be seen.
    if (!options.screenshot.empty()) flags |= SDL_WINDOW_HIDDEN;
    const std::string title =
        std::string("Kestrada III Recompiled - Launcher ") + buildInfo().version;
    window = SDL_CreateWindow(title.c_str(), width, height, flags);
    if (window == nullptr) {
        errorBox(std::string("Could not create the window: ") + SDL_GetError());
        exitCode = 1;
        return false;
    }
    SDL_SetWindowMinimumSize(window, static_cast<int>(900 * s0), static_cast<int>(640 * s0));
    glContext = SDL_GL_CreateContext(window);
    if (glContext == nullptr || !SDL_GL_MakeCurrent(window, glContext)) {
        errorBox("OpenGL 3.3 is required to show the launcher.");
        exitCode = 1;
        return false;
    }
    // Swapping waits for the display, which paces the drawing at full rate.
    SDL_GL_SetSwapInterval(1);
    setWindowIcon(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name Dear ImGui keeps no layout file of its own.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui_ImplSDL3_InitForOpenGL(window, glContext);
    ImGui_ImplOpenGL3_Init("#version 330");
    imguiReady = true;
    // The window may have opened on a display other than the primary one, so its own scale decides
    // the fonts.
    displayScale = SDL_GetWindowDisplayScale(window);
    if (!(displayScale > 0)) displayScale = s0;
    loadUiFonts(displayScale);
    emblemTexture = uploadTexture(renderEmblem(256), true);

    // The start state.
    settings = loadLauncherSettings();
    pollToolchain();
    // What the command line names goes before the saved choice, and the install folder falls back
    // to the default when neither is given.
    const fs::path iso = !options.iso.empty() ? options.iso : settings.IsoPath;
    const fs::path out = !options.out.empty()       ? options.out
                         : !settings.OutDir.empty() ? settings.OutDir
                                                    : defaultInstallFolder();
    // This must come before selectIso, which saves both text fields: with outText still empty it
    // would overwrite the saved install folder.
    outText = pathToUtf8(out);
    editor.load(out / "kt3recomp.ini");
    selectIso(*this, iso);
    tab = options.tab == "settings" ? 1 : options.tab == "about" ? 2 : 0;
    autobuildPending = options.autobuild;
    fullRebuild = options.rebuild;
    // Taken last, so the clock starts near zero at the first frame and the time spent loading does
    // not count towards toasts or the screenshot delay.
    startTicks = SDL_GetTicksNS();
    busyFrames = kFramesAfterEvent; // the first frames
    return true;
}

// One turn of the loop: take input, look after the game and the dialogs, then move the clock and
// draw if there is reason to. False ends the loop.
bool LauncherApp::frame() {
    handleEvents();
    pollWatched();
    takePendingPick();
    clock = static_cast<float>(double(SDL_GetTicksNS() - startTicks) / 1e9);
    // A minimized window is not drawn and its build state is not polled; the short sleep keeps the
    // loop from spinning.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) {
        SDL_Delay(50);
        return !quit;
    }
    pollBuild();
    applyDisplayScale();
    // Taken again after pollBuild, which may just have started a build.
    frameSnapshot = builder.snapshot();
    // What moves is drawn, and one frame more once it has stopped (a toast's last fade).
    if (animating(frameSnapshot)) busyFrames = std::max(busyFrames, 2);
    if (busyFrames != 0) drawFrame();
    return !quit;
}

// The first event is waited for and the rest are drained without waiting, so a burst of input is
// handled before the next frame. With none, the call returns after its timeout and the loop goes
// on polling.
void LauncherApp::handleEvents() {
    // At full rate a short wait, at rest a longer one.
    frameSnapshot = builder.snapshot();
    SDL_Event event;
    const bool busy = busyFrames > 0 || animating(frameSnapshot);
    bool got = SDL_WaitEventTimeout(&event, busy ? kEventWaitMs : kIdleWaitMs);
    bool keysWithheld = false;
    while (got) {
        // Several frames follow each event, since a change in Dear ImGui may need more than one
        // frame to settle.
        busyFrames = kFramesAfterEvent;
        if (handleEvent(event)) keysWithheld = true;
        got = SDL_PollEvent(&event);
    }
    // Shift reaches Dear ImGui with the other keys; after a Shift kept back it hears its state.
    if (keysWithheld)
        ImGui::GetIO().AddKeyEvent(ImGuiMod_Shift, (SDL_GetModState() & SDL_KMOD_SHIFT) != 0);
}

// Key events pass through three hands in order: a key capture in the settings tab, the release of
// a captured key, and the filter for typing. What none of them takes goes to Dear ImGui. The
// result is true only for a key the typing filter kept back, which tells handleEvents to set Shift
// by hand.
bool LauncherApp::handleEvent(const SDL_Event& event) {
    bool consumed = false, withheld = false;
    const bool key = event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP;
    // Repeats are left out, so a key already held when the capture begins is not bound by
    // accident.
    if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && tab == 1 &&
        !editor.captureAction.empty()) {
        consumed = editor.captureKey(event.key.scancode, clock);
        if (consumed) capturedKey = event.key.scancode;
    } else if (key && capturedKey != SDL_SCANCODE_UNKNOWN && event.key.scancode == capturedKey) {
        // The key a capture took stays away from Dear ImGui until it is let go: held, its repeats
        // would answer the question that the binding may raise.
        consumed = true;
        if (!event.key.down) capturedKey = SDL_SCANCODE_UNKNOWN;
    }
    if (!consumed && key && typingKeys.withhold(event.key, ImGui::GetIO().WantTextInput)) {
        consumed = true;
        withheld = true;
    }
    if (!consumed) ImGui_ImplSDL3_ProcessEvent(&event);
    if (event.type == SDL_EVENT_QUIT) quit = true;
    if (event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED &&
        event.window.windowID == SDL_GetWindowID(window))
        quit = true;
    if (event.type == SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED)
        pendingScale = SDL_GetWindowDisplayScale(window);
    if (event.type == SDL_EVENT_DROP_FILE && event.drop.data != nullptr) {
        const fs::path dropped = utf8ToPath(event.drop.data);
        std::error_code ec;
        // A dropped folder becomes the install folder, and anything else is tried as a disc image.
        // Either way the Install tab comes up to show the result.
        if (fs::is_directory(dropped, ec)) selectInstallFolder(*this, dropped);
        else selectIso(*this, dropped);
        tab = 0;
    }
    return withheld;
}

void LauncherApp::pollWatched() {
    // A change seen here must ask for frames itself, because no input event has come to cause any.
    if (checkGame()) busyFrames = kFramesAfterEvent;
    checkOpener();
    // What the game (or anyone) wrote to the settings file shows in the tab.
    if (editor.follow(clock)) busyFrames = kFramesAfterEvent;
}

void LauncherApp::takePendingPick() {
    // pickDone may be writing from another thread. Each value is reset once used, so an answer is
    // acted on a single time.
    std::lock_guard<std::mutex> lock(pendingPick->mutex);
    if (pendingPick->path || pendingPick->failure) busyFrames = kFramesAfterEvent;
    if (pendingPick->path) {
        if (pendingPick->folder) selectInstallFolder(*this, *pendingPick->path);
        else selectIso(*this, *pendingPick->path);
        pendingPick->path.reset();
    }
    if (pendingPick->failure) {
        std::fprintf(stderr, "file dialog: %s\n", pendingPick->failure->c_str());
        showToast(kNoPicker, true);
        pendingPick->failure.reset();
    }
}

void LauncherApp::pollBuild() {
    // An automatic build waits for the compiler search to end, found or not. The flag falls before
    // the start, so it is tried once.
    if (autobuildPending && pollToolchain() != nullptr) {
        autobuildPending = false;
        startBuildFromGui(*this);
    }
    // The exit code stays 2 until the build has succeeded, so closing the window early or after a
    // failed build reports 2. Only success closes the launcher by itself; a failure stays on
    // screen.
    if (options.exitWhenBuilt) {
        BuildSnapshot s = builder.snapshot();
        if (s.finished && s.succeeded) {
            exitCode = 0;
            quit = true;
        } else {
            exitCode = 2;
        }
    }
}

void LauncherApp::applyDisplayScale() {
    if (pendingScale > 0) {
        // Zero means that no change is waiting, so the fonts are loaded once per change and not in
        // each turn.
        displayScale = pendingScale;
        pendingScale = 0;
        loadUiFonts(displayScale);
    }
}

void LauncherApp::drawFrame() {
    --busyFrames;
    ++framesDrawn;
    // After a rest of 30 seconds the clock has jumped by 30, but the ambient motion goes on by
    // 0.1, so the backdrop does not leap.
    ambientClock += std::clamp(clock - lastFrameClock, 0.0f, kAmbientStepSeconds);
    lastFrameClock = clock;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    // Cleared before the drawing, which can set it again when a measurement changed the layout in
    // this frame.
    layoutSettling = false;
    drawRoot(*this);
    ImGui::Render();
    ImDrawData* drawData = ImGui::GetDrawData();

    // On a loaded machine the delay can pass before the first frame: the picture still waits for
    // a frame whose layout stays (a few at most, should a measurement never settle).
    const bool settled = !layoutSettling || framesDrawn > kScreenshotSettleFrames;
    // The picture waits for its delay, for an automatic build to have started and for the layout.
    // After eight frames the layout is no longer waited for.
    if (!options.screenshot.empty() && !screenshotTaken && clock >= options.screenshotDelay &&
        !autobuildPending && settled) {
        screenshotTaken = true;
        // Taken before the window's own drawing, because it changes the viewport and the clear
        // colour that are set again below. A failure gives exit code 3.
        exitCode = saveScreenshot(*this, options.screenshot, drawData) ? 0 : 3;
        quit = true;
    }
    int w = 0, h = 0;
    // The viewport counts in pixels, which outnumber window units on a high-density display.
    SDL_GetWindowSizeInPixels(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.06f, 0.07f, 0.17f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(drawData);
    SDL_GL_SwapWindow(window);
}

// The build is cancelled and joined first, before anything it could still report to is taken down.
// Calling this again is harmless: the pointers and flags are cleared as each part goes.
void LauncherApp::close() {
    builder.cancel();
    builder.join();
    if (window == nullptr && !imguiReady) return;
    std::string ignored;
    settings.IsoPath = utf8ToPath(isoText);
    settings.OutDir = utf8ToPath(outText);
    settings.save(&ignored);
    // Textures can be deleted only while the OpenGL context exists, so they go before it.
    if (discIcon.name != 0) glDeleteTextures(1, &discIcon.name);
    if (emblemTexture != 0) glDeleteTextures(1, &emblemTexture);
    discIcon = {};
    emblemTexture = 0;
    if (imguiReady) {
        // The reverse of the order in open: the backends need the Dear ImGui context, and the
        // renderer also needs the OpenGL one.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext();
        imguiReady = false;
    }
    if (glContext != nullptr) SDL_GL_DestroyContext(glContext);
    if (window != nullptr) SDL_DestroyWindow(window);
    glContext = nullptr;
    window = nullptr;
    SDL_Quit();
}

int LauncherApp::run() {
    if (!open()) {
        close();
        return exitCode;
    }
    while (frame()) {
    }
    close();
    return exitCode;
}

int runGui(const LaunchOptions& options) {
    LauncherApp app(options);
    return app.run();
}

// Needs a current OpenGL context. The caller owns the texture and deletes it; 0 stands for an
// image that is empty or not valid, and callers treat it as no picture.
unsigned uploadTexture(const RgbaImage& image, bool linear) {
    if (image.width <= 0 || image.height <= 0 || !image.valid()) return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    // The default filter for shrinking expects smaller copies of the picture. None are uploaded,
    // so without this line the texture would be incomplete and would not show.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return texture;
}

// Draws the frame once more into a texture of its own and reads that back, so the result does not
// depend on whether the window is visible or covered. It leaves the window's framebuffer bound for
// the drawing that follows.
bool saveScreenshot(LauncherApp&, const fs::path& path, ImDrawData* drawData) {
    // Framebuffer functions are not among those every OpenGL library exports, so they are looked
    // up at run time; if one is missing there is no picture.
    auto genFramebuffers =
        reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    auto bindFramebuffer =
        reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    auto framebufferTexture2D = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(
        SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    auto checkFramebufferStatus = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
        SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    auto deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(
        SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    if (!genFramebuffers || !bindFramebuffer || !framebufferTexture2D || !checkFramebufferStatus ||
        !deleteFramebuffers || drawData == nullptr)
        return false;
    // Layout units times the framebuffer scale give pixels: 1280 units at a scale of 2 are 2560.
    const int w = static_cast<int>(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int h = static_cast<int>(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    if (w <= 0 || h <= 0) return false;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // A null source only reserves the storage; the drawing fills it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    bool ok = false;
    if (checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(drawData);
        RgbaImage image;
        image.width = w;
        image.height = h;
        image.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        const std::size_t row = std::size_t(w) * 4;
        // OpenGL returns the bottom row first and a PNG starts at the top, so row y trades places
        // with row h - 1 - y. With h = 5 the pairs are 0 and 4, 1 and 3, and the middle row stays.
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(image.rgba.begin() + std::ptrdiff_t(y * row),
                             image.rgba.begin() + std::ptrdiff_t((y + 1) * row),
                             image.rgba.begin() + std::ptrdiff_t((h - 1 - y) * row));
        // Blending can leave alpha below 255 where translucent parts were drawn, which would make
        // holes in the saved picture.
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
        ok = writePngFile(image, path);
    }
    bindFramebuffer(GL_FRAMEBUFFER, 0);
    deleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return ok;
}

// One borderless window fills the viewport and holds the backdrop, the header and the chosen tab;
// the toast is painted over it last.
void drawRoot(LauncherApp& app) {
    const float s = uiScale();
    clearNotes();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The zero padding is meant for the root window alone, so it is taken back as soon as that
    // window has begun and before its children are.
    ImGui::PopStyleVar();
    drawBackdrop(app.ambientClock);
    drawHeader(app);
    // What is left below the header, less a margin of 16, scaled.
    const float contentHeight = vp->Size.y - (ImGui::GetCursorScreenPos().y - vp->Pos.y) - 16 * s;
    // The tab's controls follow the header's pills for Tab and the arrow keys.
    ImGui::BeginChild("content", {vp->Size.x - 48 * s, contentHeight}, ImGuiChildFlags_NavFlattened,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    if (app.tab == 0) drawInstallTab(app);
    else if (app.tab == 1) drawSettingsTab(app.editor, app.clock);
    else drawAboutTab(app);
    ImGui::EndChild();

    ImVec2 tmin, tmax;
    if (app.toastRect(tmin, tmax)) {
        const float age = app.clock - app.toastTime;
        // The toast is solid until its last half second and then fades: at an age of 3.75 seconds
        // the alpha is (4 - 3.75) x 2 = 0.5.
        const float a = std::min((kToastSeconds - age) * 2, 1.0f);
        ImFont* f = uiFonts().semibold;
        // The rectangle includes the shadow, so the pill itself ends 4 higher. Half its height as
        // the radius makes the ends round.
        const float x0 = tmin.x, y0 = tmin.y, x1 = tmax.x, y1 = tmax.y - 4 * s, r = (y1 - y0) / 2;
        // The foreground list lies over all windows, so the tab's own child windows cannot cover
        // the toast.
        ImDrawList* list = ImGui::GetForegroundDrawList();
        noteRect("toast", tmin, tmax, list);
        list->AddRectFilled({x0, y0 + 4 * s}, {x1, y1 + 4 * s},
                            IM_COL32(0, 0, 0, int(0.3f * a * 255)), r);
        const ImU32 c0 = app.toastIsError ? 0xFF6C5DFF : 0xFFFF6C8B;
        const ImU32 c1 = app.toastIsError ? 0xFF616FFF : 0xFFFFD136;
        addGradientRect(list, {x0, y0}, {x1, y1}, withAlpha(c0, a), withAlpha(c1, a), r, true);
        list->AddText(f, f->LegacySize, {x0 + 20 * s, y0 + 12 * s}, withAlpha(IM_COL32_WHITE, a),
                      app.toastText.c_str());
    }
    keepFocusInPlace();
    ImGui::End();
}

} // namespace kt2l

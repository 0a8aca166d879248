// The launcher's window under Xvfb: pictures of each tab, and the window driven with SDL's own
// synthetic events (a dropped disc, clicks on Recompile, Set and Save, a key press).
#include "launcher/launcher_app.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files/atomic_file.h"
#include "imgui_internal.h"
#include "launcher/gui_look.h"
#include "launcher/launcher_test_util.h"
#include "launcher/launcher_utils.h"
#include "launcher/png_codec.h"
#include "launcher/process_runner.h"
#include "launcher/settings_editor.h"
#include "launcher/toolchain.h"
#include "support/child_process.h"
#include "support/drawn_text.h"
#include "support/slider_thumb.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;
using kt3test::TempDir;

const fs::path kDemoDisc = fs::path(KT3_BINARY_DIR) / "demo" / "kt3-demo.iso";

class Gui : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        unsetenv("CC");
        unsetenv("KT2_SIMULATE_NO_MSVC");
        // The build of a window run finds the runtime SDK beside the program, as a player has it.
        std::error_code ec;
        fs::create_directory_symlink(fs::path(KT3_DIST_DIR) / "sdk", launcherFolder() / "sdk", ec);
        getToolchain();
        resetToolchainSearch();
    }
    // A compiler that takes 30 s over each file, so a build is still compiling when a test looks.
    void useSlowCompiler() const {
        fs::create_directories(dir / "bin");
        kt3test::writeFileBytes(dir / "bin" / "slowcc",
                                "#!/bin/sh\ncase \"$1\" in -c) sleep 30;; esac\nexec cc \"$@\"\n");
        fs::permissions(dir / "bin" / "slowcc", fs::perms::owner_all);
        setenv("CC", (dir / "bin" / "slowcc").c_str(), 1);
        getToolchain();
        resetToolchainSearch();
    }
    LaunchOptions options(const std::string& tab = "") const {
        LaunchOptions o;
        o.iso = kDemoDisc;
        o.out = dir / "install";
        o.tab = tab;
        o.width = 1280;
        o.height = 900;
        return o;
    }
    TempDir dir;
};

// A picture of the right size with more than a handful of colours.
void expectPicture(const fs::path& png, int width, int height) {
    const std::string bytes = kt3test::readFileBytes(png);
    RgbaImage image;
    ASSERT_TRUE(decodePng(bytes.data(), bytes.size(), image)) << png;
    EXPECT_EQ(image.width, width) << png;
    EXPECT_EQ(image.height, height) << png;
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image.rgba.size() && colours.size() < 500; i += 4 * 7)
        colours.insert(std::uint32_t(image.rgba[i]) << 16 | std::uint32_t(image.rgba[i + 1]) << 8 |
                       image.rgba[i + 2]);
    EXPECT_GE(colours.size(), 500u) << png;
}

// Runs the window until it quits by itself (the screenshot ends it) or the time is up.
int runUntilQuit(LauncherApp& app, const std::function<void()>& each = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // `each` sees the last frame too: under load the build may start on the very frame that
    // takes the screenshot and quits.
    for (bool more = true; more;) {
        more = app.frame() && std::chrono::steady_clock::now() < deadline;
        if (each) each();
    }
    app.close();
    return app.exitCode;
}

// A picture of each tab, one test each (each opens a window of its own).
struct ScreenshotCase {
    const char* name;
    const char* tab;
    bool building; // a build under way, shown by a compiler that takes its time
};
void PrintTo(const ScreenshotCase& c, std::ostream* out) { *out << c.name; }
const ScreenshotCase kScreenshots[] = {
    {"install", "", false},    {"install_building", "", true},  {"settings", "settings", false},
    {"about", "about", false}, {"bind_key", "settings", false},
};

class GuiScreenshot : public Gui, public ::testing::WithParamInterface<ScreenshotCase> {};

TEST_P(GuiScreenshot, OfTheTab) {
    const ScreenshotCase& c = GetParam();
    const std::string name = c.name;
    auto prepare = [&](LauncherApp& app) {
        if (c.building) {
            useSlowCompiler();
            app.options.autobuild = true;
            app.options.screenshotDelay = 3.0f;
        }
        if (name == "bind_key") app.editor.captureAction = "Cross";
    };
    LaunchOptions o = options(c.tab);
    o.screenshot = dir / (name + ".png");
    LauncherApp app(o);
    prepare(app);
    ASSERT_TRUE(app.open());
    prepare(app); // what open() reset
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(app.window, &w, &h);
    bool sawBuild = false;
    EXPECT_EQ(runUntilQuit(app, [&] { sawBuild |= app.frameSnapshot.running; }), 0);
    expectPicture(o.screenshot, w, h);
    if (c.building) {
        EXPECT_TRUE(sawBuild);
    }
    // Kept for a person to look at when KT3_SCREENSHOT_DIR names a folder.
    if (auto keep = environmentVariable("KT3_SCREENSHOT_DIR")) {
        fs::copy_file(o.screenshot, fs::path(*keep) / o.screenshot.filename(),
                      fs::copy_options::overwrite_existing);
    }
}

INSTANTIATE_TEST_SUITE_P(EachTab, GuiScreenshot, ::testing::ValuesIn(kScreenshots),
                         [](const ::testing::TestParamInfo<ScreenshotCase>& info) {
                             return std::string(info.param.name);
                         });

// Sends SDL events to the window as a person's mouse and keyboard would.
class Driver {
public:
    explicit Driver(LauncherApp& app) : app_(app) {}
    void frames(int n) {
        for (int i = 0; i < n; ++i) app_.frame();
    }
    bool until(const std::function<bool()>& condition, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            app_.frame();
        }
        return true;
    }
    // True when the click reached the control (it was let go of over it).
    bool click(const std::string& label) {
        frames(2);
        ImVec2 at;
        if (!itemCentre(label, at)) {
            ADD_FAILURE() << "no " << label << " in the window";
            return false;
        }
        const int released = itemReleases(label);
        pointAt(at.x, at.y);
        frames(2);
        for (bool down : {true, false}) {
            SDL_Event button{};
            button.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
            button.button.windowID = SDL_GetWindowID(app_.window);
            button.button.button = SDL_BUTTON_LEFT;
            button.button.down = down;
            button.button.clicks = 1;
            button.button.x = at.x;
            button.button.y = at.y;
            SDL_PushEvent(&button);
            frames(2);
        }
        return itemReleases(label) > released;
    }
    // The display's pointer is shared with every other program on it (CTest runs these tests one
    // at a time, but not the other windowed tests, nor a person's desktop), so a window may be
    // raised or the pointer moved between the warp and the click: a click that did not reach the
    // control is repeated. One that did is not: its effect may show only frames later (a
    // cancelled build ends once its compilers have gone), and the window shows it is waited for,
    // since a second click could find the control gone or land on what replaced it (Recompile
    // where Cancel was).
    bool clickUntil(const std::string& label, const std::function<bool()>& done, int tries = 10) {
        for (int i = 0; i < tries && !done(); ++i)
            if (click(label)) return until(done, 20);
        return done();
    }
    // Rests the pointer on the item until `done` (as for a click, the pointer may be moved away).
    bool hoverUntil(const std::string& label, const std::function<bool()>& done) {
        for (int i = 0; i < 10 && !done(); ++i) {
            frames(2);
            ImVec2 at;
            if (!itemCentre(label, at)) return false;
            pointAt(at.x, at.y);
            frames(2);
        }
        return done();
    }
    // Turns the mouse wheel over the left of the tab until the item is in view whole.
    bool scrollTo(const std::string& label) {
        for (int i = 0; i < 40; ++i) {
            frames(2);
            ImVec2 min, max, clipMin, clipMax;
            if (itemBounds(label, min, max, clipMin, clipMax) && min.y >= clipMin.y &&
                max.y <= clipMax.y && min.x >= clipMin.x && max.x <= clipMax.x)
                return true;
            turnWheel();
        }
        return false;
    }
    // Turns the mouse wheel (at the point, by default over the left of the tab) until three turns
    // in a row move nothing.
    void scrollToEnd(ImVec2 at = {100, 400}) {
        std::vector<float> last;
        for (int i = 0, still = 0; i < 40 && still < 3; ++i) {
            frames(2);
            std::vector<float> tops;
            for (const std::string& label : notedLabels()) {
                ImVec2 min, max, clipMin, clipMax;
                if (itemBounds(label, min, max, clipMin, clipMax)) tops.push_back(min.y);
            }
            still = tops == last ? still + 1 : 0;
            last = std::move(tops);
            turnWheel(at);
        }
    }
    // An event that changes nothing but brings the window's frames again.
    void stir() {
        SDL_Event motion{};
        motion.type = SDL_EVENT_MOUSE_MOTION;
        motion.motion.windowID = SDL_GetWindowID(app_.window);
        motion.motion.x = 5;
        motion.motion.y = 5;
        SDL_PushEvent(&motion);
    }
    void key(SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.windowID = SDL_GetWindowID(app_.window);
        e.key.scancode = scancode;
        e.key.key = SDL_GetKeyFromScancode(scancode, SDL_KMOD_NONE, false);
        e.key.down = true;
        SDL_PushEvent(&e);
        frames(1);
        e.type = SDL_EVENT_KEY_UP;
        e.key.down = false;
        SDL_PushEvent(&e);
        frames(2);
    }
    // Presses Tab until the keyboard's focus is on the control; false when a whole round of the
    // window's controls went by without it.
    bool tabTo(const std::string& label, int presses = 120) {
        for (int i = 0; i < presses; ++i) {
            if (focusedItem() == label) return true;
            key(SDL_SCANCODE_TAB);
        }
        return focusedItem() == label;
    }
    // Types the text as quick fingers do: every key press, character and release (Shift around a
    // capital) arrives before the window's next frame, which is then drawn.
    void type(const std::string& text) {
        typed_.clear();
        typed_.reserve(text.size()); // the events point into these strings until they are read
        const SDL_WindowID window = SDL_GetWindowID(app_.window);
        auto push = [&](SDL_Scancode scancode, bool down, SDL_Keymod mod) {
            SDL_Event e{};
            e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
            e.key.windowID = window;
            e.key.scancode = scancode;
            e.key.key = SDL_GetKeyFromScancode(scancode, mod, false);
            e.key.mod = mod;
            e.key.down = down;
            SDL_PushEvent(&e);
        };
        for (char c : text) {
            SDL_Keymod mod = SDL_KMOD_NONE;
            const SDL_Scancode scancode = SDL_GetScancodeFromKey(SDL_Keycode(c), &mod);
            const bool shift = (mod & SDL_KMOD_SHIFT) != 0;
            if (shift) push(SDL_SCANCODE_LSHIFT, true, SDL_KMOD_LSHIFT);
            if (scancode != SDL_SCANCODE_UNKNOWN) push(scancode, true, mod);
            typed_.push_back(std::string(1, c));
            SDL_Event e{};
            e.type = SDL_EVENT_TEXT_INPUT;
            e.text.windowID = window;
            e.text.text = typed_.back().c_str();
            SDL_PushEvent(&e);
            if (scancode != SDL_SCANCODE_UNKNOWN) push(scancode, false, mod);
            if (shift) push(SDL_SCANCODE_LSHIFT, false, SDL_KMOD_NONE);
        }
        frames(1);
    }

private:
    // The pointer itself moves (the backend reads the global mouse while the window has focus),
    // and the window hears of it: the display's focus follows its pointer, so a window of another
    // test opened under it takes the focus, and the global mouse is not read.
    void pointAt(float x, float y) {
        SDL_WarpMouseInWindow(app_.window, x, y);
        SDL_Event motion{};
        motion.type = SDL_EVENT_MOUSE_MOTION;
        motion.motion.windowID = SDL_GetWindowID(app_.window);
        motion.motion.x = x;
        motion.motion.y = y;
        SDL_PushEvent(&motion);
    }
    void turnWheel(ImVec2 at = {100, 400}) {
        pointAt(at.x, at.y);
        SDL_Event wheel{};
        wheel.type = SDL_EVENT_MOUSE_WHEEL;
        wheel.wheel.windowID = SDL_GetWindowID(app_.window);
        wheel.wheel.y = -1;
        wheel.wheel.mouse_x = at.x;
        wheel.wheel.mouse_y = at.y;
        SDL_PushEvent(&wheel);
    }

    LauncherApp& app_;
    std::vector<std::string> typed_;
};

TEST_F(Gui, ADroppedDiscIsCheckedAndRecompileBuildsIt) {
    LaunchOptions o = options();
    o.iso = dir / "nothing-here.iso";
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    drive.frames(2);
    EXPECT_FALSE(app.disc.isPspGame);

    const std::string dropped = kDemoDisc.string();
    SDL_Event drop{};
    drop.type = SDL_EVENT_DROP_FILE;
    drop.drop.windowID = SDL_GetWindowID(app.window);
    drop.drop.data = dropped.c_str();
    SDL_PushEvent(&drop);
    drive.frames(2);
    EXPECT_TRUE(app.disc.supported) << app.disc.message;
    EXPECT_EQ(app.disc.profileTitle.empty() ? app.disc.title : app.disc.profileTitle,
              "Kestrada III");
    EXPECT_EQ(app.isoText, dropped);

    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    ASSERT_TRUE(drive.clickUntil("Recompile", [&] { return app.builder.snapshot().stage != 0; }));
    std::vector<int> stages;
    std::vector<std::size_t> logSizes;
    ASSERT_TRUE(drive.until(
        [&] {
            stages.push_back(app.frameSnapshot.stage);
            logSizes.push_back(app.logLines.size());
            return app.frameSnapshot.finished;
        },
        120));
    // The toast shows for four seconds of the window's clock, which a few frames on a loaded
    // machine outlast: it is looked for frame by frame from the build's end on. (Where the log
    // shows its end beside the toast, GuiLogAtSize looks at each size.)
    ImVec2 toastMin, toastMax, clipMin, clipMax;
    EXPECT_TRUE(
        drive.until([&] { return itemBounds("toast", toastMin, toastMax, clipMin, clipMax); }, 5))
        << "no toast was shown";
    const BuildSnapshot s = app.builder.snapshot();
    EXPECT_TRUE(s.succeeded) << s.error;
    EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end()));
    EXPECT_GT(stages.back(), stages.front());
    EXPECT_LT(logSizes.front(), logSizes.back());
    EXPECT_EQ(app.toastText, "Recompiled successfully - ready to play!");
    EXPECT_TRUE(fs::is_regular_file(dir / "install" / "KT3Recompiled"));
    // The demo disc has no ICON0.PNG: the Icon step's warning mark says why, as the log does.
    const std::string noIcon =
        "The disc has no ICON0.PNG; the executable will use the default icon.";
    EXPECT_TRUE(drive.hoverUntil("stage Icon", [&] {
        const std::vector<std::string> labels = notedLabels();
        return std::find(labels.begin(), labels.end(), noIcon) != labels.end();
    }));
    app.close();
}

TEST_F(Gui, ASettingsSaveThatFailsAtTheStartOfABuildIsShown) {
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    Driver(app).frames(2);
    app.isoText = kDemoDisc.string() + "\r"; // would read back without its carriage return
    startBuildFromGui(app);
    EXPECT_TRUE(app.toastIsError);
    EXPECT_EQ(
        app.toastText,
        "Your choices were not saved: the value of IsoPath begins or ends with a blank or a carriage return");
    app.close();
}

TEST_F(Gui, AKeyCapturedInTheModalIsSaved) {
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(
        drive.clickUntil("Set##Cross", [&] { return app.editor.captureAction == "Cross"; }));
    drive.key(SDL_SCANCODE_ESCAPE); // captured like any key, it does not close the modal
    EXPECT_TRUE(app.editor.captureAction.empty());
    EXPECT_EQ(app.editor.edited.keys["Cross"], "Escape");
    EXPECT_TRUE(app.editor.dirty());
    // Escape is Circle's too: the player keeps it on both.
    EXPECT_TRUE(drive.clickUntil("Keep both", [&] { return !app.editor.clash; }));
    EXPECT_TRUE(drive.clickUntil("Save", [&] { return app.editor.fileExists; }));
    app.close();
    const std::string ini = kt3test::readFileBytes(dir / "install" / "kt3recomp.ini");
    EXPECT_NE(ini.find("Cross=Escape\r\n"), std::string::npos) << ini;
}

// The status line names the file and the system's reason (here a full volume, as the writer's
// fault hook makes it).
TEST_F(Gui, ASettingsSaveThatFailsSaysWhereAndWhy) {
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    setAtomicFaultHookForTesting([](AtomicStep, const fs::path&) { return AtomicFault::NoSpace; });
    const bool shown = drive.clickUntil("Save", [&] { return app.editor.statusIsError; });
    setAtomicFaultHookForTesting(nullptr);
    ASSERT_TRUE(shown);
    const std::string& text = app.editor.statusText;
    const std::string where =
        "Could not write the settings file " + (dir / "install" / "kt3recomp.ini").string() + ": ";
    EXPECT_EQ(text.rfind(where, 0), 0u) << text;
    EXPECT_NE(text.find("No space left on device", where.size()), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "install" / "kt3recomp.ini"));
    app.close();
}

// The lines of a file, without their line ends.
std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : kt3test::readFileBytes(path)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// True when want appears in lines as one run of consecutive lines.
bool hasRun(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    return std::search(lines.begin(), lines.end(), want.begin(), want.end()) != lines.end();
}

// The keyboard's focus mark as the last frame drew it around the control: lines in the focus
// colour just outside it on all four sides, read from the frame's draw data.
bool focusMarkAround(const std::string& label) {
    ImVec2 min, max, clipMin, clipMax;
    const ImDrawData* data = ImGui::GetDrawData();
    if (!itemBounds(label, min, max, clipMin, clipMax) || data == nullptr) return false;
    const ImU32 mark = ImGui::GetColorU32(ImGuiCol_NavCursor);
    ImRect seen(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    const ImRect around(min.x - 8, min.y - 8, max.x + 8, max.y + 8);
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == mark && around.Contains(v.pos)) seen.Add(v.pos);
    return seen.Min.x < min.x - 1 && seen.Max.x > max.x + 1 && seen.Min.y < min.y - 1 &&
           seen.Max.y > max.y + 1;
}

// A player without a mouse builds and plays: Tab reaches Recompile and Play, which show the
// focus mark, and Space and Enter press them.
TEST_F(Gui, TheKeyboardAloneBuildsAndPlays) {
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    ASSERT_TRUE(drive.tabTo("Recompile"));
    EXPECT_TRUE(focusMarkAround("Recompile"));
    drive.key(SDL_SCANCODE_SPACE);
    EXPECT_NE(app.builder.snapshot().stage, 0);
    ASSERT_TRUE(drive.until([&] { return app.frameSnapshot.finished; }, 120));
    ASSERT_TRUE(app.frameSnapshot.succeeded) << app.frameSnapshot.error;
    // The game built is replaced by one that only notes its start.
    const fs::path install = dir / "install";
    kt3test::writeFileBytes(install / "KT3Recompiled", "#!/bin/sh\necho started >> starts\n");
    fs::permissions(install / "KT3Recompiled", fs::perms::owner_all);
    ASSERT_TRUE(drive.tabTo("\u25B6  Play"));
    EXPECT_TRUE(focusMarkAround("\u25B6  Play"));
    drive.key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(drive.until([&] { return linesOf(install / "starts").size() == 1; }, 20));
    app.close();
}

// A control that is off is skipped by Tab, unless it says why: Recompile without a disc is
// reached and names what is missing, as it does under the mouse.
TEST_F(Gui, TheKeyboardLearnsWhyRecompileIsOff) {
    LaunchOptions o = options();
    o.iso = dir / "nothing-here.iso";
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    ASSERT_TRUE(drive.tabTo("Recompile"));
    EXPECT_TRUE(focusMarkAround("Recompile"));
    drive.frames(2);
    const std::vector<std::string> labels = notedLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Select a supported disc image first."),
              labels.end());
    drive.key(SDL_SCANCODE_SPACE);
    EXPECT_EQ(app.builder.snapshot().stage, 0);
    // Play, off with no game built and nothing to say, is passed over.
    std::set<std::string> reached;
    for (int i = 0; i < 20; ++i) {
        drive.key(SDL_SCANCODE_TAB);
        reached.insert(focusedItem());
    }
    EXPECT_EQ(reached.count("\u25B6  Play"), 0u);
    EXPECT_EQ(reached.count("Recompile"), 1u);
    app.close();
}

// The popup that asks about a key bound twice is answered from the keyboard too: it opens with
// its safe answer focused, which Enter, Space and Escape give; Tab reaches the other. A captured
// key held down answers nothing.
TEST_F(Gui, TheKeyboardAnswersTheClashPopup) {
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    // The popup is what is answered from the keyboard here; it is opened with the mouse, as each
    // Tab press draws frames in software and a round of the tab to L alone takes seconds.
    auto bindToL = [&](SDL_Scancode scancode) {
        app.editor.load(app.editor.path);
        ASSERT_TRUE(drive.clickUntil("Set##L", [&] { return app.editor.captureAction == "L"; }));
        drive.key(scancode);
        ASSERT_TRUE(app.editor.clash);
        drive.frames(2);
    };
    for (SDL_Scancode answer : {SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE, SDL_SCANCODE_ESCAPE}) {
        SCOPED_TRACE(SDL_GetScancodeName(answer));
        bindToL(SDL_SCANCODE_A); // the analog stick's left
        EXPECT_EQ(focusedItem(), "Keep both");
        EXPECT_TRUE(focusMarkAround("Keep both"));
        drive.key(answer);
        EXPECT_FALSE(app.editor.clash);
        EXPECT_EQ(app.editor.edited.keys["StickLeft"], "A");
        EXPECT_EQ(app.editor.statusText, "A stays on L trigger and Analog left");
    }
    // A clash that Reset raises opens the popup afresh, on the same answer.
    bindToL(SDL_SCANCODE_E); // R's key
    drive.key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(drive.clickUntil("Reset##R", [&] { return app.editor.clash.has_value(); }));
    drive.frames(2);
    EXPECT_EQ(focusedItem(), "Keep both");
    drive.key(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(app.editor.clash);
    EXPECT_EQ(app.editor.edited.keys["L"], "E");
    // Escape bound, and held until it repeats: the question stays until a key is pressed for it.
    {
        app.editor.load(app.editor.path);
        ASSERT_TRUE(drive.clickUntil("Set##L", [&] { return app.editor.captureAction == "L"; }));
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.windowID = SDL_GetWindowID(app.window);
        e.key.scancode = SDL_SCANCODE_ESCAPE;
        e.key.key = SDLK_ESCAPE;
        e.key.down = true;
        SDL_PushEvent(&e);
        drive.frames(2);
        ASSERT_TRUE(app.editor.clash);
        e.key.repeat = true;
        for (int i = 0; i < 3; ++i) {
            SDL_PushEvent(&e);
            drive.frames(1);
        }
        e.type = SDL_EVENT_KEY_UP;
        e.key.down = false;
        e.key.repeat = false;
        SDL_PushEvent(&e);
        drive.frames(2);
        EXPECT_TRUE(app.editor.clash);
        EXPECT_EQ(app.editor.edited.keys["Circle"], "Escape,Backspace");
        drive.key(SDL_SCANCODE_ESCAPE);
        EXPECT_FALSE(app.editor.clash);
        EXPECT_EQ(app.editor.edited.keys["Circle"], "Escape,Backspace");
    }
    bindToL(SDL_SCANCODE_A);
    ASSERT_TRUE(drive.tabTo("Move key", 4));
    EXPECT_TRUE(focusMarkAround("Move key"));
    drive.key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(app.editor.clash);
    EXPECT_EQ(app.editor.edited.keys["StickLeft"], "");
    // The keyboard goes on in the tab.
    EXPECT_TRUE(drive.tabTo("Save"));
    drive.key(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(app.editor.fileExists);
    app.close();
}

// Every control the mouse can press on each tab, and on the Install tab's compiler card when no
// compiler was found, is reached with Tab; what does nothing when pressed (the bindings table's
// column headers) is passed over.
struct TabRoundCase {
    const char* name;
    const char* tab;
    bool noCompiler;
    std::vector<std::string> controls;
    std::vector<std::string> passedOver = {};
};
void PrintTo(const TabRoundCase& c, std::ostream* out) { *out << c.name; }
std::vector<std::string> settingsControls() {
    std::vector<std::string> labels = {"##wm",
                                       "##res",
                                       "##ww",
                                       "##wh",
                                       "##asp",
                                       "##fl",
                                       "##vs",
                                       "##fps",
                                       "##scale",
                                       "##tf",
                                       "##an",
                                       "##msaa",
                                       "FXAA",
                                       "##up",
                                       "##vol",
                                       "##lat",
                                       "##dz",
                                       "##swap",
                                       "Verbose HLE log (debug)",
                                       "Defaults",
                                       "Revert",
                                       "Save"};
    for (const KeyBinding& b : defaultKeyBindings)
        for (const char* button : {"Set##", "Add##", "Reset##"})
            labels.push_back(button + std::string(b.action));
    return labels;
}
const TabRoundCase kTabRounds[] = {
    {"install",
     "",
     false,
     {"Install", "Settings", "About", "##iso", "Browse...##iso", "##out", "Browse...##out",
      "Default location", "Portable (next to launcher)", "Recompile", "Full rebuild",
      "Open folder"}},
    {"install_without_compiler", "", true, {"Copy install command", "Check again"}},
    {"settings",
     "settings",
     false,
     settingsControls(),
     {"header PSP control", "header Keys", "header ##actions"}},
    {"about", "about", false, {"Install", "Settings", "About", "Copy build information"}},
};

class GuiTabRound : public Gui, public ::testing::WithParamInterface<TabRoundCase> {};

TEST_P(GuiTabRound, ReachesEveryControl) {
    const TabRoundCase& c = GetParam();
    if (c.noCompiler) {
        setenv("KT2_SIMULATE_NO_MSVC", "1", 1);
        getToolchain();
        resetToolchainSearch();
    }
    LauncherApp app(options(c.tab));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    std::set<std::string> reached;
    for (int i = 0; i < 2 * int(c.controls.size()) + 20; ++i) {
        drive.key(SDL_SCANCODE_TAB);
        reached.insert(focusedItem());
    }
    for (const std::string& control : c.controls) EXPECT_EQ(reached.count(control), 1u) << control;
    for (const std::string& label : c.passedOver) {
        EXPECT_EQ(reached.count(label), 0u) << label;
        const std::vector<std::string> noted = notedLabels();
        EXPECT_NE(std::find(noted.begin(), noted.end(), label), noted.end()) << label;
    }
    app.close();
    unsetenv("KT2_SIMULATE_NO_MSVC");
}

INSTANTIATE_TEST_SUITE_P(EachTab, GuiTabRound, ::testing::ValuesIn(kTabRounds),
                         [](const ::testing::TestParamInfo<TabRoundCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Gui, ThePickersSayWhatTheyAskFor) {
    // SDL shows its dialogs through zenity when told to; this one notes its arguments and answers
    // with the path in the choice file, once; without one it is cancelled.
    fs::create_directories(dir / "bin");
    const fs::path asked = dir / "zenity-asked";
    const fs::path choice = dir / "zenity-choice";
    kt3test::writeFileBytes(
        dir / "bin" / "zenity",
        "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nprintf '%s\\n' \"$@\" >> '" + asked.string() +
            "'\necho ---- >> '" + asked.string() + "'\n[ -f '" + choice.string() +
            "' ] || exit 1\ncat '" + choice.string() + "'\nrm '" + choice.string() + "'\n");
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
    const std::string path = environmentVariable("PATH").value_or("/usr/bin:/bin");
    setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);

    LaunchOptions o = options();
    fs::create_directories(dir / "discs");
    o.iso = dir / "discs" / "nothing-here.iso";
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "zenity");
    Driver drive(app);
    auto askedCount = [&] {
        const std::vector<std::string> lines = linesOf(asked);
        return std::count(lines.begin(), lines.end(), "----");
    };

    kt3test::writeFileBytes(choice, kDemoDisc.string() + "\n");
    EXPECT_TRUE(drive.clickUntil("Browse...##iso", [&] { return askedCount() >= 1; }));
    EXPECT_TRUE(drive.until([&] { return app.isoText == kDemoDisc.string(); }, 20)) << app.isoText;
    EXPECT_TRUE(app.disc.supported) << app.disc.message;
    std::vector<std::string> lines = linesOf(asked);
    EXPECT_TRUE(hasRun(lines, {"--filename", (dir / "discs").string()}))
        << kt3test::readFileBytes(asked);
    EXPECT_TRUE(hasRun(lines, {"--title", "Select your game disc image (.iso)"}));
    EXPECT_TRUE(hasRun(lines, {"--file-filter=PSP disc images (*.iso) | *.iso",
                               "--file-filter=All files (*.*) | *.*"}));
    EXPECT_FALSE(hasRun(lines, {"--directory"}));

    // Cancelled: nothing changes.
    fs::remove(asked);
    EXPECT_TRUE(drive.clickUntil("Browse...##iso", [&] { return askedCount() >= 1; }));
    drive.until([] { return false; }, 3); // idle frames wait up to a second each for an event
    EXPECT_EQ(app.isoText, kDemoDisc.string());
    EXPECT_TRUE(app.disc.supported);

    const fs::path folder = dir / "chosen folder";
    fs::create_directories(folder);
    kt3test::writeFileBytes(choice, folder.string() + "\n");
    fs::remove(asked);
    EXPECT_TRUE(drive.clickUntil("Browse...##out", [&] { return askedCount() >= 1; }));
    EXPECT_TRUE(drive.until([&] { return app.outText == folder.string(); }, 20)) << app.outText;
    lines = linesOf(asked);
    EXPECT_TRUE(hasRun(lines, {"--directory"})) << kt3test::readFileBytes(asked);
    EXPECT_TRUE(hasRun(lines, {"--title", "Choose the install folder for the recompiled game"}));
    EXPECT_TRUE(hasRun(lines, {"--ok-label", "Use this folder"}));
    EXPECT_FALSE(hasRun(lines, {"--file-filter=All files (*.*) | *.*"}));
    app.close();
    setenv("PATH", path.c_str(), 1);
}

// The checks of the next test on the controls noted in the last frame: each lies whole inside
// the window and inside the region it is drawn in (up and down only where that region scrolls,
// but never cut off by a card within it), and no two of them overlap. At the window's default
// size each card also shows whole.
void expectWholeControls(const std::vector<std::string>& labels, int w, int h, bool atDefaultSize) {
    struct Box {
        std::string label;
        ImVec2 min, max;
    };
    std::vector<Box> boxes;
    for (const std::string& label : labels) {
        ImVec2 min, max, clipMin, clipMax;
        bool scrolls = false;
        ASSERT_TRUE(itemBounds(label, min, max, clipMin, clipMax, &scrolls)) << label;
        constexpr float slack = 0.5f;
        EXPECT_GE(min.x, std::max(0.0f, clipMin.x) - slack) << label;
        EXPECT_LE(max.x, std::min(float(w), clipMax.x) + slack) << label;
        if (!scrolls) {
            EXPECT_GE(min.y, std::max(0.0f, clipMin.y) - slack) << label;
            EXPECT_LE(max.y, std::min(float(h), clipMax.y) + slack) << label;
        }
        // Also in a region that scrolls: a card inside it that cuts the control off
        // hides that part whatever the player scrolls.
        ImVec2 roomMin, roomMax;
        ASSERT_TRUE(itemRoom(label, roomMin, roomMax)) << label;
        EXPECT_GE(min.y, roomMin.y - slack) << label << " is cut off at the top of its region";
        EXPECT_LE(max.y, roomMax.y + slack) << label << " is cut off at the bottom of its region";
        if (label.rfind("card ", 0) == 0) {
            // At the default size each card shows whole, without any scrolling.
            if (atDefaultSize) {
                EXPECT_GE(min.y, clipMin.y - slack) << label;
                EXPECT_LE(max.y, clipMax.y + slack) << label;
            }
            continue; // a card holds controls, it does not overlap them
        }
        // What of it shows: a row scrolled out of a list is under nothing.
        boxes.push_back({label,
                         {std::max(min.x, clipMin.x), std::max(min.y, clipMin.y)},
                         {std::min(max.x, clipMax.x), std::min(max.y, clipMax.y)}});
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const Box &a = boxes[i], &b = boxes[j];
            const float ox = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
            const float oy = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
            EXPECT_FALSE(ox > 1 && oy > 1) << a.label << " overlaps " << b.label;
        }
    }
}

// The default size and the smallest the window allows (its minimum at scale 1).
const auto kWindowSizes = ::testing::Values(std::pair{1280, 900}, std::pair{900, 640});
std::string sizeName(const std::pair<int, int>& size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// Some of what each tab must show.
std::vector<std::string> expectedLabels(const std::string& tab) {
    if (tab == "about") return {"tagline", "Copy build information"};
    if (tab != "settings")
        return {
            "tagline",         "version line",   "Install",          "About",
            "Browse...##iso",  "Browse...##out", "Default location", "Portable (next to launcher)",
            "Recompile",       "\u25B6  Play",   "Full rebuild",     "(?) Full rebuild",
            "game or threads", "Open folder"};
    std::vector<std::string> labels = {"Show FPS",
                                       "##fps",
                                       "##res",
                                       "##ww",
                                       "##wh",
                                       "##swap",
                                       "(?) Swap confirm / cancel",
                                       "controller help",
                                       "Verbose HLE log (debug)",
                                       "Defaults",
                                       "Revert",
                                       "Save"};
    for (const KeyBinding& b : defaultKeyBindings) {
        labels.push_back(std::string("Reset##") + b.action);
        labels.push_back(std::string("key 0##") + b.action);
    }
    return labels;
}

// Each tab at each size, one test each: six windows in one test took over half a minute on a
// busy machine.
class GuiTabAtSize
    : public Gui,
      public ::testing::WithParamInterface<std::tuple<std::string, std::pair<int, int>>> {};

// Every control the tab draws is whole (expectWholeControls), as the tab opens and scrolled to
// its end.
TEST_P(GuiTabAtSize, EveryControlIsWhole) {
    const auto& [tab, size] = GetParam();
    const auto [width, height] = size;
    const std::string name = (tab.empty() ? "install" : tab) + "-" + std::to_string(width);
    LaunchOptions o = options(tab);
    o.width = width;
    o.height = height;
    o.screenshot = dir / (name + ".png");
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    int w = 0, h = 0;
    SDL_GetWindowSize(app.window, &w, &h);
    EXPECT_EQ(w, width);
    EXPECT_EQ(runUntilQuit(app), 0);
    expectPicture(o.screenshot, w, h);

    const std::vector<std::string> labels = notedLabels();
    for (const std::string& want : expectedLabels(tab)) {
        // Out of view at the smallest size (a later test scrolls to them).
        if (width == 900 && (want == "##swap" || want == "(?) Swap confirm / cancel" ||
                             want == "controller help" || want == "Verbose HLE log (debug)"))
            continue;
        EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
    }
    expectWholeControls(labels, w, h, width == 1280);
    // Scrolled to its end, what was out of view shows whole too.
    {
        LaunchOptions scrolledOptions = options(tab);
        scrolledOptions.width = width;
        scrolledOptions.height = height;
        LauncherApp scrolled(scrolledOptions);
        ASSERT_TRUE(scrolled.open());
        Driver drive(scrolled);
        drive.scrollToEnd();
        SCOPED_TRACE("scrolled to the end");
        expectWholeControls(notedLabels(), w, h, false);
        scrolled.close();
    }
    if (tab == "settings") {
        ImVec2 min[3], max, clipMin, clipMax;
        ASSERT_TRUE(itemBounds("Defaults", min[0], max, clipMin, clipMax));
        ASSERT_TRUE(itemBounds("Revert", min[1], max, clipMin, clipMax));
        ASSERT_TRUE(itemBounds("Save", min[2], max, clipMin, clipMax));
        EXPECT_EQ(min[1].y, min[0].y);
        EXPECT_EQ(min[2].y, min[0].y);
    }
    if (auto keep = environmentVariable("KT3_SCREENSHOT_DIR"))
        fs::copy_file(o.screenshot, fs::path(*keep) / o.screenshot.filename(),
                      fs::copy_options::overwrite_existing);
}

INSTANTIATE_TEST_SUITE_P(EachTabDefaultAndSmallest, GuiTabAtSize,
                         ::testing::Combine(::testing::Values("", "settings", "about"),
                                            kWindowSizes),
                         [](const ::testing::TestParamInfo<GuiTabAtSize::ParamType>& info) {
                             const std::string& tab = std::get<0>(info.param);
                             return (tab.empty() ? std::string("install") : tab) + "_" +
                                    sizeName(std::get<1>(info.param));
                         });

// A control that a tab cannot show at once at the smallest size, and what its click does.
struct OutOfViewCase {
    const char* name;
    const char* tab;
    const char* label;
    bool (*done)(LauncherApp&);
};
void PrintTo(const OutOfViewCase& c, std::ostream* out) { *out << c.name; }
const OutOfViewCase kOutOfView[] = {
    {"swap", "settings", "##swap", [](LauncherApp& app) { return app.editor.edited.SwapConfirm; }},
    {"hle_log", "settings", "Verbose HLE log (debug)",
     [](LauncherApp& app) { return app.editor.edited.LogHLE; }},
    {"full_rebuild", "", "Full rebuild", [](LauncherApp& app) { return app.fullRebuild; }},
    {"copy_build_information", "about", "Copy build information",
     [](LauncherApp& app) { return app.toastText == "Build information copied"; }},
};

// Each control at each size, one test each.
class GuiControlAtSize
    : public Gui,
      public ::testing::WithParamInterface<std::tuple<OutOfViewCase, std::pair<int, int>>> {};

// At the smallest size what a tab cannot show at once is reached by scrolling, and then takes its
// click; the swap checkbox's "(?)" marker lies beside it, not over it.
TEST_P(GuiControlAtSize, OutOfViewIsReachedAndClicked) {
    const auto& [c, size] = GetParam();
    LaunchOptions o = options(c.tab);
    o.width = size.first;
    o.height = size.second;
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.scrollTo(c.label));
    EXPECT_TRUE(drive.clickUntil(c.label, [&] { return c.done(app); }));
    app.close();
}

INSTANTIATE_TEST_SUITE_P(EachControlDefaultAndSmallest, GuiControlAtSize,
                         ::testing::Combine(::testing::ValuesIn(kOutOfView), kWindowSizes),
                         [](const ::testing::TestParamInfo<GuiControlAtSize::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    sizeName(std::get<1>(info.param));
                         });

// The only picker is a zenity that cannot run. SDL keeps the dialog driver it found first for the
// whole process, through SDL_Quit, and hears no hint set after the first SDL_Quit: a hint naming
// no driver would leave this test the zenity an earlier test's dialog found, and the system's
// zenity would open and wait for a player.
TEST_F(Gui, WithoutAFilePickerBrowseSaysSo) {
    fs::create_directories(dir / "bin");
    kt3test::writeFileBytes(dir / "bin" / "zenity", "#!/bin/sh\nexit 127\n");
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
    const std::string path = environmentVariable("PATH").value_or("/usr/bin:/bin");
    setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "zenity");
    Driver drive(app);
    EXPECT_TRUE(drive.clickUntil("Browse...##iso", [&] { return !app.toastText.empty(); }));
    EXPECT_EQ(app.toastText, "No file picker available here: type or drop the path");
    EXPECT_TRUE(app.toastIsError);
    app.close();
    setenv("PATH", path.c_str(), 1);
}

TEST_F(Gui, TheGamesEndIsLoggedAndItsSettingsAreShown) {
    // A game that writes its settings file, as the F1 overlay does, and ends in the given way.
    const fs::path install = dir / "install";
    fs::create_directories(install);
    const fs::path exe = install / "KT3Recompiled";
    auto writeGame = [&](const std::string& ending) {
        kt3test::writeFileBytes(
            exe,
            "#!/bin/sh\nprintf '[Display]\\r\\nShowFPS=1\\r\\n' > kt3recomp.ini\n" + ending + "\n");
        fs::permissions(exe, fs::perms::owner_all);
    };
    writeGame("exit 0");
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    EXPECT_FALSE(app.editor.fileExists);
    app.tab = 0;
    Driver drive(app);
    ASSERT_TRUE(
        drive.clickUntil("\u25B6  Play", [&] { return bool(app.game) || !app.logLines.empty(); }));
    ASSERT_TRUE(drive.until([&] { return !app.logLines.empty(); }, 20));
    EXPECT_EQ(app.logLines.back().text,
              "The game ended (exit code 0). Its log: " + (install / "kt3recomp.log").string());
    EXPECT_EQ(app.logLines.back().level, kLineInfo);
    // The Settings tab shows what the game wrote, as saved.
    EXPECT_TRUE(app.editor.fileExists);
    EXPECT_TRUE(app.editor.edited.ShowFPS);
    EXPECT_FALSE(app.editor.dirty());

    struct Case {
        const char* ending;
        const char* text;
    };
    for (const Case& c : {Case{"exit 1", "The game stopped with an error (exit code 1)"},
                          Case{"kill -SEGV $$", "The game crashed (signal 11, exit code 139)"}}) {
        writeGame(c.ending);
        std::string error;
        ASSERT_TRUE(app.startGame(exe, &error)) << error;
        const std::size_t before = app.logLines.size();
        ASSERT_TRUE(drive.until([&] { return app.logLines.size() > before; }, 20)) << c.ending;
        EXPECT_EQ(app.logLines.back().text,
                  std::string(c.text) + ". Its log: " + (install / "kt3recomp.log").string());
        EXPECT_EQ(app.logLines.back().level, kLineError);
    }
    app.close();
}

// A key the player binds to a second action is named at once, and the player keeps it on both
// or moves it. Reset brings a default back the same way.
TEST_F(Gui, AKeyBoundTwiceIsNamedAndKeptOrMoved) {
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    struct Case {
        const char* answer;
        const char* square; // Square's keys afterwards (F by default)
        const char* status;
    };
    for (const Case& c : {Case{"Keep both", "F", "F stays on Triangle and Square"},
                          Case{"Move key", "", "F moved to Triangle, off Square"}}) {
        SCOPED_TRACE(c.answer);
        app.editor.load(app.editor.path);
        ASSERT_TRUE(drive.clickUntil("Set##Triangle",
                                     [&] { return app.editor.captureAction == "Triangle"; }));
        drive.key(SDL_SCANCODE_F);
        EXPECT_EQ(app.editor.edited.keys["Triangle"], "F");
        ASSERT_TRUE(drive.clickUntil(c.answer, [&] { return app.editor.statusText == c.status; }))
            << app.editor.statusText;
        EXPECT_EQ(app.editor.edited.keys["Square"], c.square);
        EXPECT_EQ(app.editor.edited.keys["Triangle"], "F");
        drive.frames(3);
        ImVec2 at;
        EXPECT_FALSE(itemCentre("Keep both", at)); // the question is gone
    }
    // Square, unbound by the move, gets its F back: Triangle has it.
    ASSERT_TRUE(
        drive.clickUntil("Reset##Square", [&] { return app.editor.edited.keys["Square"] == "F"; }));
    EXPECT_TRUE(
        drive.clickUntil("Move key", [&] { return app.editor.edited.keys["Triangle"].empty(); }));
    EXPECT_EQ(app.editor.statusText, "F moved to Square, off Triangle");
    app.close();
}

// The question and its outcome name the actions as the bindings table does, not by their
// entries in kt3recomp.ini.
TEST_F(Gui, AClashNamesTheActionsAsTheTableDoes) {
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.clickUntil("Set##L", [&] { return app.editor.captureAction == "L"; }));
    drive.frames(2);
    EXPECT_EQ(kt3test::textsReading("Press a key for L trigger").size(), 1u);
    drive.key(SDL_SCANCODE_A); // the analog stick's left
    ASSERT_TRUE(app.editor.clash);
    drive.frames(2);
    EXPECT_EQ(kt3test::textsReading("A is also bound to Analog left").size(), 1u);
    // The status line below the popup says it in the same words.
    EXPECT_EQ(kt3test::textsReading("L trigger bound to A").size(), 1u);
    EXPECT_TRUE(kt3test::textsReading("L bound to A").empty());
    EXPECT_TRUE(drive.clickUntil("Move key", [&] { return !app.editor.clash; }));
    EXPECT_EQ(app.editor.statusText, "A moved to L trigger, off Analog left");
    app.close();
}

// At the smallest size the bindings table shows the key names whole, as the player must read them.
TEST_F(Gui, AtTheSmallestSizeTheKeyNamesReadWhole) {
    LaunchOptions o = options("settings");
    o.width = 900;
    o.height = 640;
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    drive.scrollToEnd(); // the tab, by the wheel over its left column
    for (const char* name : {"Space", "Return", "Escape", "Backspace"}) {
        const std::vector<kt3test::DrawnText> drawn = kt3test::textsReading(name);
        ASSERT_EQ(drawn.size(), 1u) << name;
        EXPECT_TRUE(drawn[0].whole()) << name;
    }
    app.close();
}

// The volume's value stays readable wherever the thumb is: no text is drawn over the thumb.
TEST_F(Gui, NoTextLiesUnderTheVolumeSlidersThumb) {
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    for (int volume : {0, 1, 50, 99, 100}) {
        SCOPED_TRACE(volume);
        app.editor.edited.MasterVolume = volume;
        const std::uint64_t drawn = app.framesDrawn;
        drive.stir();
        ASSERT_TRUE(drive.until([&] { return app.framesDrawn > drawn + 1; }, 10));
        ImVec2 min, max, clipMin, clipMax;
        ASSERT_TRUE(itemBounds("##vol", min, max, clipMin, clipMax));
        const kt3test::SliderThumb thumb = kt3test::sliderThumbIn(ImRect(min, max));
        ASSERT_TRUE(thumb.found);
        EXPECT_FALSE(thumb.covered);
        // As the game's F1 window reads it.
        EXPECT_EQ(
            kt3test::textsReading(volume == 0 ? "Muted" : std::to_string(volume) + "%").size(), 1u);
    }
    app.close();
}

// What the game writes to kt3recomp.ini shows in the Settings tab while the player has nothing
// unsaved there; an unsaved edit keeps the tab as it is until it is saved or reverted.
TEST_F(Gui, TheSettingsTabFollowsTheFile) {
    const fs::path ini = dir / "install" / "kt3recomp.ini";
    LauncherApp app(options("settings"));
    ASSERT_TRUE(app.open());
    Driver drive(app);
    drive.frames(3);
    EXPECT_FALSE(app.editor.fileExists);
    fs::create_directories(ini.parent_path());
    kt3test::writeFileBytes(ini, "[Display]\r\nShowFPS=1\r\n");
    ASSERT_TRUE(
        drive.until([&] { return app.editor.fileExists && app.editor.edited.ShowFPS; }, 10));
    EXPECT_FALSE(app.editor.dirty());

    app.editor.edited.MSAA = 4;
    kt3test::writeFileBytes(ini, "[Display]\r\nShowFPS=0\r\nFrameLimit=30\r\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    drive.until([&] { return std::chrono::steady_clock::now() > until; }, 5);
    EXPECT_TRUE(app.editor.edited.ShowFPS); // the player's view stays
    EXPECT_EQ(app.editor.edited.MSAA, 4);
    EXPECT_TRUE(drive.clickUntil("Revert", [&] { return app.editor.edited.MSAA != 4; }));
    EXPECT_TRUE(drive.until([&] { return app.editor.edited.FrameLimit == 30; }, 10));
    EXPECT_FALSE(app.editor.edited.ShowFPS);
    EXPECT_FALSE(app.editor.dirty());
    app.close();
}

// "Open folder" says so when there is no file manager: no opener at all, or one that fails (as
// xdg-open does with no file manager behind it).
TEST_F(Gui, OpenFolderWithoutAFileManagerSaysSo) {
    fs::create_directories(dir / "bin");
    const fs::path opener = dir / "bin" / "xdg-open";
    const fs::path asked = dir / "opener-asked";
    const std::string path = environmentVariable("PATH").value_or("/usr/bin:/bin");
    setenv("PATH", (dir / "bin").c_str(), 1);
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    Driver drive(app);
    const std::string message =
        "No file manager available here to open " + (dir / "install").string();
    struct Case {
        const char* exitCode; // null: no opener
        bool fails;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"3", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.exitCode ? c.exitCode : "no opener");
        fs::remove(opener);
        fs::remove(asked);
        if (c.exitCode != nullptr) {
            kt3test::writeFileBytes(opener, "#!/bin/sh\necho \"$1\" > '" + asked.string() +
                                                "'\nexit " + std::string(c.exitCode) + "\n");
            fs::permissions(opener, fs::perms::owner_all);
        }
        app.toastText.clear();
        ASSERT_TRUE(drive.clickUntil("Open folder",
                                     [&] { return fs::exists(asked) || !app.toastText.empty(); }));
        drive.until([&] { return !app.toastText.empty(); }, c.fails ? 10 : 1);
        if (c.fails) {
            EXPECT_EQ(app.toastText, message);
            EXPECT_TRUE(app.toastIsError);
        } else {
            EXPECT_EQ(app.toastText, "");
        }
        if (c.exitCode != nullptr) {
            EXPECT_EQ(kt3test::readFileBytes(asked), (dir / "install").string() + "\n");
        }
    }
    app.close();
    setenv("PATH", path.c_str(), 1);
}

// At every size the build log shows its newest line with a few before it: its view lies whole in
// the panel (where the window is short the tab scrolls to it) and follows its end.
class GuiLogAtSize : public Gui, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    LaunchOptions sizedOptions() const {
        LaunchOptions o = options();
        std::tie(o.width, o.height) = GetParam();
        return o;
    }
};

TEST_P(GuiLogAtSize, ShowsItsEndWithLinesBeforeIt) {
    const LaunchOptions o = sizedOptions();
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    for (int i = 0; i < 200; ++i)
        app.logLines.push_back({kLineInfo, double(i), "line " + std::to_string(i)});
    app.logLines.push_back(
        {kLineOk, 200.0, "Ready to play: " + (dir / "install" / "KT3Recompiled").string()});
    ImVec2 view[2], viewClip[2], room[2], line[2], lineClip[2];
    auto noted = [&] {
        return itemBounds("build log view", view[0], view[1], viewClip[0], viewClip[1]) &&
               itemRoom("build log view", room[0], room[1]) &&
               itemBounds("last log line", line[0], line[1], lineClip[0], lineClip[1]);
    };
    // Scrolled to the end of the tab with the wheel over the cards' left padding, never over the
    // log view, which would take the turns itself.
    drive.scrollToEnd({24, float(o.height) - 40});
    ASSERT_TRUE(drive.until(noted, 10));
    drive.stir();
    drive.frames(3);
    ASSERT_TRUE(noted());
    EXPECT_GE(view[0].y, room[0].y - 0.5f) << "the log view is cut off at the top of the panel";
    EXPECT_LE(view[1].y, room[1].y + 0.5f) << "the log view is cut off at the bottom of the panel";
    EXPECT_LE(line[1].y, view[1].y + 0.5f);
    const float step = line[1].y - line[0].y + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_GE(line[0].y - view[0].y, 2 * step) << "fewer than two lines above the last";
    app.close();
}

// What the build log view showed in the last frame drawn, which is what stays on the screen: the
// view's rectangle (as its lines are clipped) and its last line's.
struct LogViewShown {
    ImVec2 view[2], line[2];
    float step = 0; // from one line to the next
    bool read() {
        ImVec2 clip[2];
        if (!itemBounds("last log line", line[0], line[1], view[0], view[1])) return false;
        step = line[1].y - line[0].y + ImGui::GetStyle().ItemSpacing.y;
        return itemBounds("build log view", clip[0], clip[1], clip[0], clip[1]);
    }
    // The last line whole in the view, with at least two lines above it.
    ::testing::AssertionResult showsItsEnd() {
        if (!read()) return ::testing::AssertionFailure() << "the last line is not drawn";
        if (line[1].y > view[1].y + 0.5f || line[0].y < view[0].y - 0.5f)
            return ::testing::AssertionFailure()
                   << "the last line lies at " << line[0].y << ".." << line[1].y
                   << ", out of the view's " << view[0].y << ".." << view[1].y;
        if (line[0].y - view[0].y < 2 * step)
            return ::testing::AssertionFailure()
                   << "fewer than two lines above the last: it lies at " << line[0].y << ".."
                   << line[1].y << " in the view's " << view[0].y << ".." << view[1].y;
        return ::testing::AssertionSuccess();
    }
};

// After a build, with no input, the log shows its end with the lines before it: while the toast
// floats over the view (the last line above it, where the view has room for that and the lines
// before it) and once the toast has gone and the window rests, drawing nothing more.
TEST_P(GuiLogAtSize, ShowsItsEndAfterABuildWithNoInput) {
    const LaunchOptions o = sizedOptions();
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    drive.scrollToEnd({24, float(o.height) - 40}); // as in the test above
    startBuildFromGui(app);
    ASSERT_TRUE(drive.until([&] { return app.frameSnapshot.finished; }, 120));
    ASSERT_TRUE(app.frameSnapshot.succeeded) << app.frameSnapshot.error;

    LogViewShown shown;
    ImVec2 toast[2], toastClip[2];
    const std::uint64_t ended = app.framesDrawn;
    ASSERT_TRUE(drive.until([&] { return app.framesDrawn >= ended + 4; }, 10));
    ASSERT_TRUE(itemBounds("toast", toast[0], toast[1], toastClip[0], toastClip[1]))
        << "the toast had gone before the view was looked at";
    {
        SCOPED_TRACE("while the toast shows");
        EXPECT_TRUE(shown.showsItsEnd());
        if (toast[0].y - shown.view[0].y >= 3 * shown.step + 24) {
            EXPECT_LE(shown.line[1].y, toast[0].y) << "the last line lies under the toast";
        }
    }
    ASSERT_TRUE(
        drive.until([&] { return app.clock - app.toastTime > 4.5f && app.busyFrames == 0; }, 20));
    const std::uint64_t resting = app.framesDrawn;
    drive.frames(4);
    EXPECT_EQ(app.framesDrawn, resting) << "the window does not rest";
    SCOPED_TRACE("after the toast has gone");
    EXPECT_FALSE(itemBounds("toast", toast[0], toast[1], toastClip[0], toastClip[1]));
    EXPECT_TRUE(shown.showsItsEnd());
    EXPECT_LE(shown.view[1].y - shown.line[1].y, shown.step) << "room is left under the last line";
    app.close();
}

INSTANTIATE_TEST_SUITE_P(SmallMiddleDefault, GuiLogAtSize,
                         ::testing::Values(std::pair{900, 640}, std::pair{1100, 760},
                                           std::pair{1280, 900}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             return sizeName(info.param);
                         });

// A window made smaller keeps its build log at the newest line.
TEST_F(Gui, TheBuildLogFollowsItsEndWhenTheWindowShrinks) {
    LaunchOptions o = options();
    o.height = 1000;
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    Driver drive(app);
    for (int i = 0; i < 200; ++i)
        app.logLines.push_back({kLineInfo, double(i), "line " + std::to_string(i)});
    auto lastLineShows = [&] {
        ImVec2 min, max, clipMin, clipMax;
        return itemBounds("last log line", min, max, clipMin, clipMax) && min.y >= clipMin.y &&
               max.y <= clipMax.y;
    };
    ASSERT_TRUE(drive.until(lastLineShows, 5));
    SDL_SetWindowSize(app.window, 1280, 900); // the log view loses a hundred pixels
    ASSERT_TRUE(drive.until(
        [&] {
            int w = 0, h = 0;
            SDL_GetWindowSize(app.window, &w, &h);
            return h == 900;
        },
        10));
    // The new size reaches the layout a frame or more after SDL reports it.
    EXPECT_TRUE(drive.until(lastLineShows, 5));
    app.close();
}

TEST_F(Gui, AStartWithoutAModeOpensTheWindow) {
    // The program itself: a picture and exit code 0, or 3 when the picture cannot be written.
    const fs::path launcher = kt2l_test::ownLauncher(dir / "launcher");
    for (const auto& [target, code] : {std::pair{dir / "shot.png", 0},
                                       std::pair{dir / "no" / "such" / "folder" / "shot.png", 3}}) {
        std::string out, error;
        int exitCode = -1;
        ASSERT_TRUE(runCaptured({launcher.string(), "--out", (dir / "install").string(),
                                 "--screenshot", target.string(), "--screenshot-delay", "0.2"},
                                out, 60000, &error, &exitCode))
            << error;
        EXPECT_EQ(exitCode, code) << target;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "shot.png"));
}

// A window that cannot open ends the program at once with SDL's reason, whatever the display: one
// that does not exist (where an error box cannot open either), and this one without the OpenGL
// library, where under CI no error box waits for a click.
TEST_F(Gui, AWindowThatCannotOpenEndsTheLauncherWithSdlsReason) {
    const std::string launcher = kt2l_test::ownLauncher(dir / "launcher").string();
    struct Case {
        std::vector<std::string> environment;
        const char* reason;
    };
    const Case cases[] = {
        {{"DISPLAY=:65000", "CI="}, "Could not initialize SDL: No available video device\n"},
        {{"SDL_OPENGL_LIBRARY=/no/such/libGL.so.1", "CI=1"},
         "Could not create the window: Failed loading /no/such/libGL.so.1"},
    };
    for (const Case& c : cases) {
        const kt3test::ChildResult run = kt3test::runProgram({launcher}, c.environment, 20000);
        EXPECT_FALSE(run.timedOut) << c.reason;
        EXPECT_EQ(run.exitCode, 1) << run.standardError;
        EXPECT_NE(run.standardError.find(c.reason), std::string::npos) << run.standardError;
    }
}

// A game started from the window is the only one: while it runs, Play and Recompile start
// nothing (a second game would share the saves, the settings and the log; a build would replace
// the executable under it); once it has ended, both work again.
TEST_F(Gui, WhileTheGameRunsNeitherPlayNorRecompileStartsAnything) {
    const fs::path install = dir / "install";
    fs::create_directories(install);
    const fs::path exe = install / "KT3Recompiled";
    // A game that notes each start and runs until told to stop (300 s at most, the test's own
    // limit: the clicks below took over 30 s on a loaded machine, and a game that had ended by
    // itself let them start a build). It is told to stop however the test ends.
    kt3test::writeFileBytes(exe,
                            "#!/bin/sh\necho started >> starts\n"
                            "for i in $(seq 6000); do [ -f stop ] && exit 0; sleep 0.05; done\n");
    fs::permissions(exe, fs::perms::owner_all);
    struct StopGame {
        fs::path file;
        ~StopGame() { kt3test::writeFileBytes(file, ""); }
    } stopGame{install / "stop"};
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    ASSERT_TRUE(drive.clickUntil("\u25B6  Play", [&] { return app.gameRunning(); }));
    ASSERT_TRUE(drive.until([&] { return linesOf(install / "starts").size() == 1; }, 20));
    for (int i = 0; i < 3; ++i) {
        drive.click("\u25B6  Play");
        drive.click("Recompile##go");
    }
    drive.frames(10);
    EXPECT_EQ(linesOf(install / "starts").size(), 1u);
    EXPECT_EQ(app.builder.snapshot().stage, 0);
    EXPECT_TRUE(app.gameRunning());

    kt3test::writeFileBytes(stopGame.file, "");
    ASSERT_TRUE(drive.until([&] { return !app.gameRunning(); }, 20));
    EXPECT_EQ(app.logLines.back().text,
              "The game ended (exit code 0). Its log: " + (install / "kt3recomp.log").string());
    EXPECT_TRUE(
        drive.clickUntil("Recompile##go", [&] { return app.builder.snapshot().stage != 0; }));
    app.close();
}

TEST_F(Gui, ACancelledBuildSaysSoInItsStatus) {
    // The build is cancelled while it compiles.
    useSlowCompiler();
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    Driver drive(app);
    ASSERT_TRUE(drive.until([] { return pollToolchain() != nullptr; }, 30));
    ASSERT_TRUE(drive.clickUntil(
        "Recompile", [&] { return app.frameSnapshot.running || app.frameSnapshot.finished; }));
    ASSERT_TRUE(drive.until([&] { return app.frameSnapshot.stage == kStageCompile; }, 120));
    ASSERT_TRUE(drive.clickUntil("Cancel", [&] { return app.frameSnapshot.finished; }));
    drive.frames(3);
    EXPECT_TRUE(app.frameSnapshot.cancelled);
    EXPECT_EQ(buildStatusText(app.frameSnapshot), "Build cancelled during Compiling");
    EXPECT_EQ(app.toastText, "Build cancelled");
    app.close();
}

// A folder typed as the disc image is named a folder; and the whole path, typed faster than the
// window draws, is in the field after one frame.
TEST_F(Gui, AFolderTypedAsTheDiscImageIsNamedAFolder) {
    const std::string folder = (dir / "Discs").string();
    fs::create_directories(folder);
    LauncherApp app(options());
    ASSERT_TRUE(app.open());
    app.isoText.clear();
    Driver drive(app);
    ASSERT_TRUE(drive.clickUntil("##iso", [] { return ImGui::GetIO().WantTextInput; }));
    drive.type(folder);
    EXPECT_EQ(app.isoText, folder);
    drive.key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    const std::string message = "This is a folder, not a disc image: " + folder;
    EXPECT_EQ(app.disc.message, message);
    const std::vector<std::string> labels = notedLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), message), labels.end());
    app.close();
}

// With nothing happening (the compiler search over, no disc, so the placeholder disc shows, no
// toast, no input) the window draws nothing; an event brings frames again.
TEST_F(Gui, AWindowAtRestDrawsNothing) {
    LaunchOptions o = options();
    o.iso.clear();
    LauncherApp app(o);
    ASSERT_TRUE(app.open());
    app.isoText.clear();
    selectIso(app, {});
    Driver drive(app);
    ASSERT_TRUE(drive.until([&] { return pollToolchain() != nullptr && app.busyFrames == 0; }, 30));
    const std::uint64_t drawn = app.framesDrawn;
    drive.frames(8); // two seconds at rest
    EXPECT_EQ(app.framesDrawn, drawn);
    drive.stir();
    drive.frames(1);
    EXPECT_EQ(app.framesDrawn, drawn + 1);
    app.close();
}

} // namespace
} // namespace kt2l

// The Install tab: the disc image, the install folder, the compiler and the detected disc, above
// the build panel; and the operations that take a new disc image or install folder.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <system_error>

#include "imgui.h"
#include "launcher/gui_look.h"
#include "launcher/launcher_app.h"
#include "launcher/process_runner.h"
#include "launcher/launcher_utils.h"
#include "launcher/png_codec.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kCompilerCardTitle = "C++ compiler";
constexpr const char* kSearchingText = "Looking for Microsoft C++ Build Tools...";
constexpr const char* kRequiredText = "Microsoft C++ Build Tools are required";
constexpr const char* kBuildToolsPage =
    "https://visualstudio.microsoft.com/visual-cpp-build-tools/";
#else
constexpr const char* kCompilerCardTitle = "C compiler";
constexpr const char* kSearchingText = "Looking for a C compiler...";
constexpr const char* kRequiredText = "A C compiler is required";
constexpr const char* kInstallCommand = "sudo apt install gcc";
#endif

// Dear ImGui calls this when the text changes length. The string takes the new length, and because
// the resize may move its storage, Buf must be pointed at the new data or Dear ImGui would go on
// writing to the old block.
int growString(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// Both paths are taken from the text fields, not from the caller, so isoText and outText must
// already hold what is to be kept.
void saveSettings(LauncherApp& app) {
    app.settings.IsoPath = utf8ToPath(app.isoText);
    app.settings.OutDir = utf8ToPath(app.outText);
    app.saveSettings();
}

// SDL calls it once per dialog; it owns the dialog's share of the pending pick.
void pickDone(void* userdata, const char* const* files, int) {
    // The userdata is the heap copy of the shared pointer that pickPath made. Taking it into a
    // unique_ptr first frees it on each way out, the cancel included.
    std::unique_ptr<std::shared_ptr<PendingPick>> share(
        static_cast<std::shared_ptr<PendingPick>*>(userdata));
    PendingPick& pick = **share;
    // SDL answers a dialog it could not show with no list at all, its reason in SDL_GetError.
    if (files == nullptr) {
        // The reason is fetched before anything else is done, as later SDL calls on this thread
        // could replace it.
        const char* reason = SDL_GetError();
        std::lock_guard<std::mutex> lock(pick.mutex);
        pick.failure = reason != nullptr ? reason : "";
        return;
    }
    // Cancelled: nothing changes. Some dialogs answer a cancel with one empty name.
    if (files[0] == nullptr || files[0][0] == '\0') return;
    // The answer may come on another thread, so it is only stored here, under the lock;
    // takePendingPick acts on it in the frame loop, where the OpenGL calls of selectIso are
    // allowed.
    std::lock_guard<std::mutex> lock(pick.mutex);
    pick.path = utf8ToPath(files[0]);
}

// One line of text, shortened with "..." to the room left on the line; the tooltip shows it whole.
void statusLine(ImU32 color, const std::string& text) {
    // The text is measured against the room left after the dot, so a caller that wants both on one
    // line calls SameLine first.
    const std::string shown = elideEnd(text, ImGui::GetContentRegionAvail().x);
    colorText(color, "%s", shown.c_str());
    noteItem(text);
    if (shown != text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

// One card serves both paths: folder picks the install folder, otherwise the disc image. The text
// field edits the string in the app directly, but the choice takes effect only through
// selectInstallFolder or selectIso.
void pathCard(LauncherApp& app, bool folder, float width) {
    const float s = uiScale();
    const char* id = folder ? "out" : "iso";
    const ImU32 accent = folder ? palette::violet : palette::amber;
    if (beginCard(id, {width, 114 * s}, accent, folder ? "Install folder" : "Game disc image",
                  folder ? "2" : "1")) {
        // The field leaves 110 for the Browse button and 10 for the gap before it, both scaled.
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 110 * s - 10 * s);
        std::string& text = folder ? app.outText : app.isoText;
        inputTextLine(folder ? "##out" : "##iso",
                      folder ? "Where the recompiled game is built and installed"
                             : "Path to your .iso (drag & drop works too)",
                      text);
        noteItem(folder ? "##out" : "##iso");
        // True once, when the field is left after a change. Acting on each keystroke instead would
        // check a disc and save the settings for every half-typed path.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            if (folder) selectInstallFolder(app, utf8ToPath(text));
            else selectIso(app, utf8ToPath(text));
        }
        ImGui::SameLine();
        if (gradientButton(folder ? "Browse...##out" : "Browse...##iso",
                           {110 * s, ImGui::GetFrameHeight()}, accent,
                           folder ? palette::pink : palette::coral, true))
            pickPath(app, folder, utf8ToPath(text));
        pushFont(uiFonts().small);
        if (folder) {
            // Read from the field's text, so the figure follows the path while it is still being
            // typed. It is empty when the space cannot be found, and then the separator is left
            // out as well.
            const std::string space = freeDiskSpace(utf8ToPath(app.outText));
            const std::string needs =
                space + (space.empty() ? "" : "  \u00B7  ") + "Needs about 400 MB.";
            // The two buttons stay whole; a narrow card shortens the text before them.
            const ImGuiStyle& style = ImGui::GetStyle();
            // Each button is its text plus frame padding on both sides, hence four paddings for
            // two buttons; the two spacings lie before the first button and between the two.
            const float buttons = ImGui::CalcTextSize("Default location").x +
                                  ImGui::CalcTextSize("Portable (next to launcher)").x +
                                  4 * style.FramePadding.x + 2 * style.ItemSpacing.x;
            const std::string shown = elideEnd(needs, ImGui::GetContentRegionAvail().x - buttons);
            colorText(palette::muted, "%s", shown.c_str());
            noteItem("free space");
            if (shown != needs && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", needs.c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("Default location"))
                selectInstallFolder(app, defaultInstallFolder());
            noteItem("Default location");
            ImGui::SameLine();
            if (ImGui::SmallButton("Portable (next to launcher)"))
                selectInstallFolder(app, launcherFolder() / "KT3Recompiled");
            noteItem("Portable (next to launcher)");
        } else if (app.disc.supported) {
            statusDot(palette::green);
            ImGui::SameLine();
            const std::string& title =
                app.disc.profileTitle.empty() ? app.disc.title : app.disc.profileTitle;
            statusLine(palette::green, title + " detected (" + app.disc.discId + ")");
        } else if (!app.disc.message.empty()) {
            statusDot(palette::red);
            ImGui::SameLine();
            // Only the first line of the message fits here; the disc card shows it whole. Without
            // a line feed, find gives npos and substr keeps the full text.
            statusLine(palette::red, app.disc.message.substr(0, app.disc.message.find('\n')));
        } else {
            statusDot(palette::muted);
            ImGui::SameLine();
            statusLine(palette::muted,
                       "Your disc never leaves your PC; nothing from it is uploaded or bundled.");
        }
        ImGui::PopFont();
    }
    // Called whether or not beginCard returned true, so it must stay outside the block.
    endCard();
}

// A null toolchain means the search is still going on; a result is either found, with its version
// and path, or not found, with an error text and the two buttons that help to go on.
void drawCompilerCard(LauncherApp& app, ImVec2 size, const ToolchainPtr& toolchain) {
    const float s = uiScale();
    if (beginCard("toolchain", size, palette::green, kCompilerCardTitle, "3")) {
        if (toolchain == nullptr) {
            spinner(8 * s, 2.5f * s, palette::cyan, app.clock);
            ImGui::SameLine();
            ImGui::TextUnformatted(kSearchingText);
        } else if (toolchain->found) {
            // The Build Tools are named by their version and SDK and shown by their folder; a
            // GNU compiler by its banner and target, and shown by its path.
            const bool msvc = toolchain->kind == ToolchainKind::Msvc;
            statusDot(palette::green);
            ImGui::SameLine();
            ImGui::TextUnformatted(((msvc ? "MSVC " : "") + toolchain->vcToolsVersion).c_str());
            noteItem("compiler version");
            ImGui::SameLine();
            statusLine(palette::muted,
                       (msvc ? "  Windows SDK " : "  target ") + toolchain->windowsSdkVersion);
            pushFont(uiFonts().small);
            // The path loses its front when it is too long, since its end tells installations
            // apart; the tooltip gives all of it.
            const std::string path = pathToUtf8(msvc ? toolchain->installPath : toolchain->clExe);
            colorText(palette::muted, "%s",
                      elideFront("", path, ImGui::GetContentRegionAvail().x).c_str());
            noteItem("compiler path");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());
            // A missing resource compiler costs only the icon, so it is a warning on a card that
            // is otherwise green, and it concerns only the Microsoft tools.
            if (msvc && toolchain->rcExe.empty())
                colorText(palette::amber, "rc.exe not found: the game EXE will have no icon.");
            ImGui::PopFont();
        } else {
            statusDot(palette::red);
            ImGui::SameLine();
            colorText(palette::red, kRequiredText);
            pushFont(uiFonts().small);
            colorTextWrapped(palette::muted, toolchain->error);
            ImGui::PopFont();
#if defined(_WIN32)
            if (gradientButton("Download Build Tools", {210 * s, 32 * s}, palette::green,
                               palette::cyan, true))
                openWithShell(kBuildToolsPage);
#else
            // On Debian the compiler is a package, not a download.
            if (gradientButton("Copy install command", {210 * s, 32 * s}, palette::green,
                               palette::cyan, true)) {
                ImGui::SetClipboardText(kInstallCommand);
                app.showToast(std::string("Copied: ") + kInstallCommand, false);
            }
#endif
            ImGui::SameLine();
            const bool checkAgain = ImGui::Button("Check again", {120 * s, 32 * s});
            noteItem("Check again");
            if (checkAgain) {
                // The old result is dropped before polling, otherwise the poll could hand it back.
                // The card's height was chosen from the old result, so it changes with the next
                // frame.
                resetToolchainSearch();
                pollToolchain();
            }
        }
    }
    endCard();
}

// The picture is painted through the draw list at computed positions, and the text below it is
// laid out by Dear ImGui; the Dummy between them joins the two.
void drawDiscCard(LauncherApp& app, ImVec2 size) {
    const float s = uiScale();
    const UiFonts& fonts = uiFonts();
    if (beginCard("discinfo", size, palette::pink, "Detected disc", nullptr)) {
        const ImVec2 A = ImGui::GetContentRegionAvail();
        const ImVec2 c = ImGui::GetCursorScreenPos();
        // The frame keeps the 144 x 80 shape of a PSP game icon: at full width 288 gives a height
        // of 160, and a narrower card shrinks both.
        const float w = std::min(288 * s, A.x), h = w * 80 / 144;
        const ImVec2 tl(c.x + (A.x - w) / 2, c.y + 4 * s);
        const ImVec2 m(tl.x + w / 2, tl.y + h / 2);
        ImDrawList* list = ImGui::GetWindowDrawList();
        if (app.discIcon.name != 0) {
            const ImU32 tone = app.disc.supported ? palette::cyan : palette::red;
            drawGlow(list, m, 0.7f * w, withAlpha(tone, 0.3f), 18);
            list->AddRectFilled({tl.x - 5 * s, tl.y - 5 * s}, {tl.x + w + 5 * s, tl.y + h + 5 * s},
                                0xFF1C0A08, 12 * s);
            // The height follows the picture's own proportions, so one of 144 x 80 fills the frame
            // exactly.
            const float ih = app.discIcon.width > 0
                                 ? w * float(app.discIcon.height) / float(app.discIcon.width)
                                 : w * 0.5555556f;
            list->AddImageRounded(static_cast<ImTextureID>(app.discIcon.name), tl,
                                  {tl.x + w, tl.y + ih}, {0, 0}, {1, 1}, IM_COL32_WHITE, 8 * s);
            list->AddRect({tl.x - 5 * s, tl.y - 5 * s}, {tl.x + w + 5 * s, tl.y + h + 5 * s},
                          withAlpha(tone, 0.8f), 12 * s, 0, 1.5f * s);
        } else {
            // The top byte of these colours is the alpha: 0x08FFFFFF is white at 8 of 255, a faint
            // panel in place of the picture.
            list->AddRectFilled(tl, {tl.x + w, tl.y + h}, 0x08FFFFFF, 12 * s);
            list->AddRect(tl, {tl.x + w, tl.y + h}, 0x1EFFFFFF, 12 * s, 0, s);
            const float o = 0.48f * h;
            // Six rings from radius o down to 0.35 x o, running from cyan to pink; for i = 5 the
            // factor is 1 - 0.13 x 5 = 0.35.
            for (int i = 0; i <= 5; ++i)
                list->AddCircle(
                    m, (1 - 0.13f * float(i)) * o,
                    withAlpha(lerpColor(palette::cyan, palette::pink, float(i) / 5), 0.35f), 64,
                    1.5f * s);
            // The arc is 1.2 radians long and turns by 0.8 radians per second of ambientClock,
            // about eight seconds a round. That clock advances only with drawn frames, so the arc
            // rests when the launcher does.
            list->PathArcTo(m, 0.8f * o, 0.8f * app.ambientClock, 0.8f * app.ambientClock + 1.2f,
                            24);
            list->PathStroke(withAlpha(palette::cyan, 0.8f), 0, 3 * s);
            list->AddCircleFilled(m, 0.16f * o, 0xFF2E1310, 32);
        }
        // Drawing into the list does not move the layout cursor, so the space is claimed here: 4
        // above the picture, its height, 5 for the frame's lower edge and 5 of air.
        ImGui::Dummy({A.x, h + 14 * s});
        // A game that is recognised but not supported still shows its title, number and size, so
        // the user can see which disc was read; the reason follows in red.
        if (app.disc.isPspGame) {
            pushFont(fonts.heading);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(
                (app.disc.profileTitle.empty() ? app.disc.title : app.disc.profileTitle).c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopFont();
            drawChip(app.disc.discId.c_str(), palette::cyan);
            if (!app.disc.discVersion.empty()) {
                ImGui::SameLine(0, 6 * s);
                drawChip(("v" + app.disc.discVersion).c_str(), palette::violet);
            }
            ImGui::SameLine(0, 6 * s);
            drawChip(formatSize(app.disc.imageSize).c_str(), palette::amber);
            ImGui::Dummy({0, 2 * s});
            if (app.disc.supported) {
                drawChip("\u2714  Supported disc", palette::green);
            } else {
                drawChip("\u2716  Not supported", palette::red);
                colorTextWrapped(palette::red, app.disc.message);
            }
        } else {
            pushFont(fonts.heading);
            colorText(palette::muted, "%s",
                      app.isoText.empty() ? "No disc selected" : "No valid disc");
            ImGui::PopFont();
            if (!app.disc.message.empty()) colorTextWrapped(palette::red, app.disc.message);
            else
                colorTextWrapped(palette::muted,
                                 "Choose the .iso image you dumped from your own UMD.");
        }
    }
    endCard();
}

} // namespace

// The room reported is the string's capacity plus its terminating zero, so text that fits is
// edited in place, and longer text makes growString enlarge it. The pointer to text is passed
// along as the callback's user data.
bool inputTextLine(const char* label, const char* hint, std::string& text) {
    return ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1,
                                    ImGuiInputTextFlags_CallbackResize, growString, &text);
}

// The left column stacks the two path cards and the compiler card, the disc card stands beside
// them at the same height, and the build panel takes the rest. The toolchain is polled once, so
// the height and the contents of the compiler card agree within a frame.
void drawInstallTab(LauncherApp& app) {
    const float s = uiScale();
    const float gap = 16 * s;
    const ToolchainPtr toolchain = pollToolchain();
    // The card is taller only when no compiler was found, for the error text and the buttons. With
    // a scale of 1 the column is 228 + 100 + 16 = 344 high, or 440 in that case.
    const float compilerHeight = toolchain != nullptr && !toolchain->found ? 196 * s : 100 * s;
    const float L = 2 * 114 * s + compilerHeight + 16 * s;
    // A window too short for the cards and the whole build panel, its log at its least, lets the
    // tab scroll, so nothing is cut off. The panel then is as tall as the view (or what it needs,
    // when more), so at the end of the scroll it shows whole with its log as tall as it can be.
    const float panelNeeds = app.buildPanelNeeds > 0 ? app.buildPanelNeeds : 320 * s;
    const float gapBelow = 4 * s + 2 * ImGui::GetStyle().ItemSpacing.y;
    // With a scale of 1, a compiler found and the panel not yet measured, the tab scrolls below
    // 344 + 6 + 320 = 670 plus gapBelow.
    const bool scrolls = ImGui::GetContentRegionAvail().y < L + 6 * s + gapBelow + panelNeeds;
    if (scrolls)
        ImGui::BeginChild("installScroll", {0, 0}, ImGuiChildFlags_NavFlattened,
                          ImGuiWindowFlags_NoBackground);
    // Read after BeginChild, because inside the scrolling child the room is that of its view, and
    // a scroll bar may have narrowed it.
    const ImVec2 A = ImGui::GetContentRegionAvail();
    // The left column gets 60 percent of what the gap leaves, cut to whole pixels: 1016 wide with
    // a gap of 16 gives 600.
    const float leftWidth = std::floor((A.x - gap) * 0.6f);
    ImGui::BeginGroup();
    pathCard(app, false, leftWidth);
    ImGui::Dummy({0, 2 * s});
    pathCard(app, true, leftWidth);
    ImGui::Dummy({0, 2 * s});
    drawCompilerCard(app, {leftWidth, compilerHeight}, toolchain);
    ImGui::EndGroup();
    ImGui::SameLine(0, gap);
    drawDiscCard(app, {0, L});
    ImGui::Dummy({0, 6 * s});
    drawBuildPanel(app, 0, scrolls ? std::max(A.y - 4 * s, panelNeeds) : -4 * s);
    // EndChild has to match the BeginChild above, which ran only when the tab scrolls.
    if (scrolls) ImGui::EndChild();
}

// Every way to a disc ends here: typing, the dialog, a drop and the start. It needs the OpenGL
// context, since it replaces the icon's texture. A path that fails the check is kept and saved
// too, so the user can correct it in the field.
void selectIso(LauncherApp& app, const fs::path& path) {
    app.isoText = pathToUtf8(path);
    DiscInfo result;
    if (!path.empty()) result = checkDisc(path);
    app.disc = std::move(result);
    // Set on every call, so the name of an earlier disc does not stay behind when the new one
    // gives another.
    setGameExeName(app.disc.exeName);
    // No path is no error: with the message cleared, the cards show their neutral hint and not a
    // red line.
    if (path.empty()) app.disc.message.clear();
    // The old texture goes before the new picture is tried, so a disc without a readable icon
    // shows the placeholder and not the previous game's picture.
    if (app.discIcon.name != 0) glDeleteTextures(1, &app.discIcon.name);
    app.discIcon = {};
    RgbaImage image;
    if (!app.disc.icon.empty() && decodePng(app.disc.icon.data(), app.disc.icon.size(), image)) {
        app.discIcon.name = uploadTexture(image, true);
        app.discIcon.width = image.width;
        app.discIcon.height = image.height;
    }
    saveSettings(app);
}

// The settings tab edits the file in the install folder, so a new folder also loads another
// kt3recomp.ini into the editor.
void selectInstallFolder(LauncherApp& app, const fs::path& path) {
    app.outText = pathToUtf8(path);
    app.editor.load(path / "kt3recomp.ini");
    saveSettings(app);
}

// Returns without waiting for the choice. The answer travels through pendingPick: pickDone fills
// it, and the frame loop takes it out.
void pickPath(LauncherApp& app, bool folder, const fs::path& initial) {
    fs::path start = initial;
    std::error_code ec;
    // A file, or a folder that does not exist yet, starts the dialog one level up: /games/disc.iso
    // opens /games. If that is no folder either, no location is given and the dialog chooses its
    // own.
    if (!start.empty() && !fs::is_directory(start, ec)) start = start.parent_path();
    const std::string location =
        fs::is_directory(start, ec) && !fs::is_symlink(start, ec) ? pathArgument(start) : "";
    {
        // The lock ends with this block, before the dialog is asked for: pickDone takes the same
        // mutex, and an answer given within the call would otherwise block forever.
        std::lock_guard<std::mutex> lock(app.pendingPick->mutex);
        app.pendingPick->folder = folder;
    }
    // SDL copies what it needs of the properties before this returns; the filters stay static.
    static const SDL_DialogFileFilter filters[] = {{"PSP disc images (*.iso)", "iso"},
                                                   {"All files (*.*)", "*"}};
    const SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, app.window);
    if (!location.empty())
        SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, location.c_str());
    // One choice only, which is why pickDone looks at the first name alone.
    SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    if (folder) {
        SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING,
                              "Choose the install folder for the recompiled game");
        SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_ACCEPT_STRING, "Use this folder");
    } else {
        SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING,
                              "Select your game disc image (.iso)");
        SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER,
                               const_cast<SDL_DialogFileFilter*>(filters));
        SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
    }
    // The dialog gets its own share of the pending pick, so an answer that comes after the app is
    // gone still writes to live memory. pickDone deletes it.
    auto* share = new std::shared_ptr<PendingPick>(app.pendingPick);
    SDL_ShowFileDialogWithProperties(folder ? SDL_FILEDIALOG_OPENFOLDER : SDL_FILEDIALOG_OPENFILE,
                                     pickDone, share, props);
    SDL_DestroyProperties(props);
}

// The install folder may not exist yet, so the space is asked of its nearest existing parent,
// which is on the volume where the folder would be made. An empty result means unknown.
std::string freeDiskSpace(const fs::path& path) {
    fs::path p = path;
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec)) {
        // A root is its own parent; without this test a missing root would keep the loop running.
        const fs::path parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    if (p.empty()) return {};
    const fs::space_info info = fs::space(p, ec);
    if (ec) return {};
    return formatSize(info.available) + " free";
}

} // namespace kt2l

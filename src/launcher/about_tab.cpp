// The header band across the top of the window (emblem, title, tagline, version, tab pills) and
// the About tab with the build information.
#include <cmath>
#include <string>

#include "imgui.h"
#include "launcher/gui_look.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"
#include "recompiler/build_info.h"

namespace kt2l {

namespace {

// Decodes one UTF-8 sequence; the title is plain ASCII, but a wrong byte must not overrun.
const char* nextChar(const char* p, const char* end) {
    // Moves at least one byte, so callers' loops always advance, then skips continuation bytes
    // (10xxxxxx) without passing end.
    ++p;
    while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
    return p;
}

void headingText(const char* text) {
    pushFont(uiFonts().heading);
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
}

} // namespace

// Draws straight into the window's draw list in screen coordinates, so every position starts from
// the window's corner p and every length is multiplied by the UI scale s. The band is 112 units
// high. A click on a pill changes app.tab, and the cursor is left where the tab's content begins.
void drawHeader(LauncherApp& app) {
    const float s = uiScale();
    const UiFonts& fonts = uiFonts();
    const ImVec2 p = ImGui::GetWindowPos();
    const float W = ImGui::GetWindowWidth();
    ImDrawList* list = ImGui::GetWindowDrawList();

    const ImVec2 e(p.x + 62 * s, p.y + 56 * s);
    drawGlow(list, e, 70 * s, withAlpha(palette::violet, 0.45f), 20);
    // Half the emblem's side. The sine makes it breathe by 1.5 percent, between 39.4 and 40.6
    // units, around the fixed centre e.
    const float q = 40 * s * (1 + 0.015f * std::sin(2 * app.ambientClock));
    list->AddImage(static_cast<ImTextureID>(app.emblemTexture), {e.x - q, e.y - q},
                   {e.x + q, e.y + q});

    const char* title = "KT3 RECOMPILED";
    const char* titleEnd = title + std::char_traits<char>::length(title);
    ImFont* display = fonts.display;
    const float size = display->LegacySize;
    const ImVec2 o(p.x + 120 * s, p.y + 20 * s);
    const ImVec2 total = display->CalcTextSizeA(size, FLT_MAX, 0, title);
    // Four stops make three equal stretches of gradient across the title.
    const ImU32 stops[4] = {palette::amber, palette::coral, palette::pink, palette::violet};
    float x = o.x;
    for (const char* c = title; c < titleEnd;) {
        const char* n = nextChar(c, titleEnd);
        // Runs from 0 at the title's left edge towards 3 at its right. A letter starting halfway
        // gets t = 1.5, so k = 1 and its colour lies midway between coral and pink. The lower
        // bound of 1 avoids dividing by zero.
        const float t = (x - o.x) / std::max(total.x, 1.0f) * 3;
        // Capped at 2 so that stops[k + 1] stays inside the array even if rounding brings t to 3.
        const int k = std::min(static_cast<int>(t), 2);
        const ImU32 color = lerpColor(stops[k], stops[k + 1], t - float(k));
        // The translucent black shadow goes first, so that the coloured letter covers it.
        list->AddText(display, size, {x + 2 * s, o.y + 3 * s}, 0x5A000000, c, n);
        list->AddText(display, size, {x, o.y}, color, c, n);
        // Letters are drawn one at a time, so each one's measured width places the next.
        x += display->CalcTextSizeA(size, FLT_MAX, 0, c, n).x;
        c = n;
    }
    const char* labels[3] = {"Install", "Settings", "About"};
    // Left edge of the pills: three of 112 units, two gaps of 8 and a right margin of 28 put it
    // 380 units from the window's right edge. The loop below steps by 120, a pill and its gap, so
    // change these numbers together.
    const float left = p.x + W - (2 * 8 * s + 3 * 112 * s) - 28 * s;

    // The tagline ends before the pills: in a narrow window it takes the small font and as many
    // lines as it needs, and the version line moves below it.
#if defined(_WIN32)
    const char* tagline =
        "Kestrada III, recompiled from your own PSP disc into a native Windows game";
#else
    const char* tagline =
        "Kestrada III, recompiled from your own PSP disc into a native Linux game";
#endif
    const char* taglineEnd = tagline + std::char_traits<char>::length(tagline);
    // Width left for the tagline, with 16 units kept free before the pills. At scale 1, a window
    // 1000 wide at x = 0 has left = 620 and room = 620 - 16 - 122 = 482.
    const float tx = p.x + 122 * s, room = left - 16 * s - tx;
    float ty = o.y + total.y + 2 * s;
    float versionY = o.y + total.y + 26 * s;
    ImFont* font = fonts.regular;
    // Only the regular font is tested against a single line; the small font may still have to wrap
    // below.
    if (font->CalcTextSizeA(font->LegacySize, FLT_MAX, 0, tagline).x > room) font = fonts.small;
    float taglineRight = tx;
    for (const char* line = tagline; line < taglineEnd;) {
        // In a very narrow window room can be negative, so the wrap width is held to at least 1.
        const char* end =
            font->CalcWordWrapPosition(font->LegacySize, line, taglineEnd, std::max(room, 1.0f));
        // Where not even one character fits, one is drawn all the same, so each pass moves on and
        // the loop ends.
        if (end == line) end = nextChar(line, taglineEnd);
        list->AddText(font, font->LegacySize, {tx, ty}, palette::muted, line, end);
        taglineRight = std::max(
            taglineRight, tx + font->CalcTextSizeA(font->LegacySize, FLT_MAX, 0, line, end).x);
        ty += font->LegacySize * 1.15f;
        while (end < taglineEnd && *end == ' ') ++end;
        // The spaces at the break have been skipped, so the next line starts with a word and not
        // with a blank.
        line = end;
    }
    // By now ty is below the last line and taglineRight is the end of the widest one, so the
    // rectangle covers every wrapped line.
    noteRect("tagline", {tx, o.y + total.y + 2 * s}, {taglineRight, ty}, list);
    // The version line keeps its usual place, 26 units below the title, unless the tagline reaches
    // further down.
    versionY = std::max(versionY, ty + 2 * s);
    const std::string version = versionLine();
    list->AddText(fonts.small, fonts.small->LegacySize, {tx, versionY},
                  withAlpha(palette::muted, 0.75f), version.c_str());
    const ImVec2 vs =
        fonts.small->CalcTextSizeA(fonts.small->LegacySize, FLT_MAX, 0, version.c_str());
    noteRect("version line", {tx, versionY}, {tx + vs.x, versionY + vs.y}, list);
    for (int i = 0; i < 3; ++i) {
        // Centres the 36-unit pill in the 112-unit band, which leaves 38 units above and below.
        ImGui::SetCursorScreenPos({left + float(i) * 120 * s, p.y + (112 * s - 36 * s) / 2});
        if (tabPill(labels[i], app.tab == i, {112 * s, 36 * s})) app.tab = i;
    }
    ImGui::SetCursorScreenPos({p.x + 24 * s, p.y + 112 * s + 14 * s});
}

void drawAboutTab(LauncherApp& app) {
    const float s = uiScale();
    const UiFonts& fonts = uiFonts();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The card is at most 860 units wide and is centred: at scale 1, 1000 available units leave 70
    // on each side.
    const float cw = std::min(860 * s, avail.x);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - cw) / 2);
    // It scrolls in a window too short for all of it.
    if (beginCard("about", {cw, -4 * s}, palette::violet, "About this launcher", nullptr, true)) {
        // A wrap position of 0 wraps at the right edge of the content area. It holds for all the
        // text in the card until it is popped at the end of this block.
        ImGui::PushTextWrapPos(0.0f);
#if defined(_WIN32)
        ImGui::TextUnformatted(
            "This tool performs a static recompilation: the MIPS machine code on your PSP disc is "
            "loaded, analyzed and translated to C, then compiled by Microsoft's C++ compiler into a "
            "native Windows executable. The runtime re-implements the PSP hardware and operating "
            "system services the game needs.");
        // This line and iconLine differ between systems; both branches must define them, because
        // the shared list of steps below uses them.
        const char* compileLine =
            "Compile the C files in parallel with cl.exe (cached between runs)";
        const char* iconLine =
            "Build an Explorer icon from the disc's own icon and link the executable";
#else
        ImGui::TextUnformatted(
            "This tool performs a static recompilation: the MIPS machine code on your PSP disc is "
            "loaded, analyzed and translated to C, then compiled by your C compiler into a native "
            "Linux executable. The runtime re-implements the PSP hardware and operating system "
            "services the game needs.");
        const char* compileLine =
            "Compile the C files in parallel with the C compiler (cached between runs)";
        const char* iconLine =
            "Build a desktop icon from the disc's own icon and link the executable";
#endif
        ImGui::Dummy({0, 6 * s});
        headingText("How it works");
        // The steps appear in the order listed here, which follows the build from disc image to
        // finished install.
        for (const char* line :
             {"Validate the disc image and read its PARAM.SFO",
              "Load the game executable and find every function",
              "Translate each MIPS function into portable C code", compileLine, iconLine,
              "Copy the runtime next to the game and remember where your disc is"}) {
            ImGui::Bullet();
            ImGui::TextUnformatted(line);
        }
        ImGui::Dummy({0, 6 * s});
        headingText("Your data stays yours");
        colorTextWrapped(palette::muted,
                         "No game code, art or audio ships with this project. Everything "
                         "game-specific is derived from your own disc at build time and is written "
                         "only to the install folder you choose. Keep your disc image where it is: "
                         "the game reads its assets from it while playing.");
        ImGui::Dummy({0, 6 * s});
        colorTextWrapped(palette::muted,
                         "This is an unofficial fan project for preservation and is not affiliated "
                         "with, endorsed or sponsored by the game's publisher or developer. All "
                         "trademarks belong to their owners.");
        ImGui::Dummy({0, 6 * s});
        headingText("Build information");
        const BuildInfo& info = buildInfo();
        // Starting with a std::string makes each + join text, which two plain C strings could not
        // do. A changed tree at a1b2c3d on main reads "a1b2c3d (with uncommitted changes)  on
        // main, " and then the commit date.
        const std::string commit = std::string(info.shortCommit) +
                                   (info.dirty ? " (with uncommitted changes)" : "") + "  on " +
                                   info.branch + ", " + info.commitDate;
        const std::string compiler = std::string(info.compiler) + " (" + info.configuration + ")";
        const std::pair<const char*, std::string> rows[] = {{"Version", info.version},
                                                            {"Commit", commit},
                                                            {"Built", info.buildTime},
                                                            {"Compiler", compiler}};
        // Taken once before the rows, so that all values line up 96 units to the right of the
        // labels, whatever each label's width.
        const float labelX = ImGui::GetCursorPosX();
        for (const auto& [label, value] : rows) {
            colorText(palette::muted, "%s", label);
            ImGui::SameLine(labelX + 96 * s);
            // The value is passed as an argument to %s, so a percent sign in it is printed and not
            // read as a format.
            colorText(palette::text, "%s", value.c_str());
        }
        if (ImGui::SmallButton("Copy build information")) {
            // The copied text comes from buildInfoText, not from the rows above, so a row added
            // here does not reach the clipboard by itself.
            ImGui::SetClipboardText(buildInfoText().c_str());
            app.showToast("Build information copied", false);
        }
        noteItem("Copy build information");
        ImGui::SameLine();
        colorText(palette::muted, "Include it when you report a problem.");
        ImGui::Dummy({0, 10 * s});
        pushFont(fonts.small);
        // ImGui expects UTF-8, hence the conversion. The temporary string lives until the call
        // returns, so its c_str stays valid while the text is drawn.
        colorText(palette::muted, "Launcher folder: %s", pathToUtf8(launcherFolder()).c_str());
        colorText(palette::muted,
                  "Settings: launcher.ini (launcher), kt3recomp.ini (game, install folder)");
        ImGui::PopFont();
        ImGui::PopTextWrapPos();
    }
    // Called whatever beginCard returned, so it must stay outside the if.
    endCard();
}

} // namespace kt2l

/*
 * Draws the launcher's look with Dear ImGui: fonts and style, an animated backdrop, cards,
 * buttons, bars and small marks, mostly painted straight into draw lists at a shared scale.
 * loadUiFonts sets that scale and the shared fonts, so it must run before the widgets that use
 * them. Widgets take the cursor position, reserve an item and paint over its place. noteItem and
 * noteRect record by label where things were drawn, and the query functions at the end read those
 * records back. keepFocusInPlace uses the same records to hand the keyboard's focus to a control
 * that replaced the focused one.
 */
#include "launcher/gui_look.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "imgui_internal.h"
#include "launcher/font_files.h"

namespace kt2l {

namespace {

// Pixels per design unit: sizes below are written for scale 1 and multiplied by this. loadUiFonts
// keeps it between 0.75 and 4.
float gScale = 1.0f;
// These point to fonts that the Dear ImGui atlas owns, so clearing the atlas makes them dangle
// until loadUiFonts has filled them again.
UiFonts gFonts;
struct NotedItem {
    ImRect rect;
    ImRect clip;          // what was visible where it was drawn
    bool scrolls = false; // drawn in a region that scrolls, so it may lie out of view
    ImRect room;          // where it can ever be seen (roomOfItem)
    bool focused = false; // the keyboard's focus is on it, and its mark shows
    ImGuiID id = 0;       // the control's identity; 0 for what takes no input
    // The window the item was submitted in, needed to move the focus to it; noteRect leaves it
    // null.
    ImGuiWindow* window = nullptr;
};

// True when the current window, or a window it lies in, shows a scrollbar to scroll it up or down
// (a region without one that holds more than it shows cuts the rest off).
bool inScrollingRegion() {
    for (const ImGuiWindow* w = ImGui::GetCurrentWindowRead(); w != nullptr; w = w->ParentWindow) {
        if (w->ScrollbarY) return true;
        // Only a child window lies inside its parent's content, so the walk ends at the first
        // window that is not one, even if that window has a parent.
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) break;
    }
    return false;
}

// What the current window and the windows around it show, up to the first that scrolls up and
// down: scrolling that one brings any part of its content into view, but whatever lies outside
// a region below it that does not scroll is cut off for good. Each region's rectangle is taken
// as Dear ImGui clips to it, before the clip of the region around it.
ImRect roomOfItem() {
    // Starts without bounds, so an item directly inside a scrolling region gets unlimited room:
    // the loop ends before it clips anything.
    ImRect room(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
    for (const ImGuiWindow* w = ImGui::GetCurrentWindowRead(); w != nullptr; w = w->ParentWindow) {
        if (w->ScrollbarY) break;
        const float border = w->WindowBorderSize * 0.5f;
        // ClipWithFull clamps both corners, so a region wholly outside the room so far leaves an
        // empty rectangle and not an inverted one.
        room.ClipWithFull(ImRect(w->InnerRect.Min.x + border, w->InnerRect.Min.y + border,
                                 w->InnerRect.Max.x - border, w->InnerRect.Max.y - border));
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) break;
    }
    return room;
}

// One entry for each label: a second note under the same label replaces the first. Iteration is in
// label order, which decides ties in keepFocusInPlace and focusedItem.
std::map<std::string, NotedItem> gItems;
// How often each noted widget was let go of with the pointer over it (a click that reached it),
// over the whole run: notes are redone each frame, these are not.
std::map<std::string, int> gReleases;
// Used as a stack, so cards may nest: endCard closes the one begun last.
std::vector<std::string> gOpenCards; // the ids of the cards begun and not yet ended

constexpr float kPi = 3.14159265358979f;

// Inclusive first and last pairs ended by 0; a single character such as 0x20AC is written twice.
// Dear ImGui wants these arrays to outlive the fonts, so they are not locals.
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x2030, 0x205E,
                               0x20AC, 0x20AC, 0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF,
                               0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0};
// Reaches to 0x23FF, where the text ranges stop at 0x22FF. In a merge, characters the text font
// already has keep their glyphs, so the overlap only fills gaps.
const ImWchar kSymbolRanges[] = {0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x23FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0};

} // namespace

float uiScale() { return gScale; }

const UiFonts& uiFonts() { return gFonts; }

// A null font keeps the current font, and size 0 the current size. The caller ends it with
// ImGui::PopFont.
void pushFont(ImFont* font) { ImGui::PushFont(font, font != nullptr ? font->LegacySize : 0.0f); }

// Adds one font to the atlas, which owns the result. When the system has no file for the face, or
// the file cannot be added, Dear ImGui's built-in font takes its place at the same size, without
// merged symbols.
ImFont* loadFontFile(const char* pattern, float size, bool mergeSymbols) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const std::string file = matchFontFile(pattern);
    ImFont* font = nullptr;
    if (!file.empty()) {
        ImFontConfig config;
        config.OversampleH = config.OversampleV = 2;
        config.PixelSnapH = false;
        font = atlas->AddFontFromFileTTF(file.c_str(), size, &config, kTextRanges);
    }
    // Merge mode adds glyphs to the font added last, so this must directly follow the text font,
    // with no other font added in between.
    if (font != nullptr && mergeSymbols) {
        const std::string symbols = symbolFontFile();
        if (!symbols.empty()) {
            ImFontConfig merge;
            merge.MergeMode = true;
            merge.OversampleH = 2;
            // Moves the symbols down by a twentieth of the size, 1 pixel at size 20.
            merge.GlyphOffset.y = size * 0.05f;
            atlas->AddFontFromFileTTF(symbols.c_str(), size, &merge, kSymbolRanges);
        }
    }
    if (font == nullptr) {
        ImFontConfig config;
        config.SizePixels = size;
        font = atlas->AddFontDefault(&config);
    }
    return font;
}

// Can be called again for a new display scale: it starts from an empty atlas and an unscaled
// style, so scales do not multiply up. At 1.5 the regular font is 25.5 pixels and the window
// padding of 18 by 14 becomes 27 by 21.
void loadUiFonts(float displayScale) {
    gScale = std::clamp(displayScale, 0.75f, 4.0f);
    const float s = gScale;
    ImGuiIO& io = ImGui::GetIO();
    // Frees the fonts that gFonts points to, so the six loads below must all follow before
    // anything is drawn.
    io.Fonts->Clear();
    const FontFaces& faces = fontFaces();
    gFonts.regular = loadFontFile(faces.sans, 17 * s, true);
    gFonts.semibold = loadFontFile(faces.semibold, 17 * s, true);
    gFonts.heading = loadFontFile(faces.semibold, 20 * s, true);
    gFonts.small = loadFontFile(faces.sans, 14.5f * s, true);
    gFonts.display = loadFontFile(faces.display, 40 * s, false);
    gFonts.mono = loadFontFile(faces.mono, 14.5f * s, false);
    io.FontDefault = gFonts.regular;
    // Set before applyLauncherStyle, which carries this one value over its reset.
    ImGui::GetStyle().FontSizeBase = gFonts.regular->LegacySize;
    applyLauncherStyle();
    // Must come after applyLauncherStyle, which writes sizes for scale 1 and would undo the
    // scaling.
    ImGui::GetStyle().ScaleAllSizes(s);
}

// Resets the whole style and sets sizes for scale 1. Called on its own it drops the display scale,
// so ScaleAllSizes has to follow, as in loadUiFonts.
void applyLauncherStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    const float fontSize = style.FontSizeBase;
    style = ImGuiStyle();
    style.FontSizeBase = fontSize;
    style.WindowPadding = {18, 14};
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 14;
    style.ChildBorderSize = 0;
    style.PopupRounding = 10;
    style.PopupBorderSize = 1;
    style.FramePadding = {10, 6};
    style.FrameRounding = 8;
    style.FrameBorderSize = 0;
    style.ItemSpacing = {10, 8};
    style.ItemInnerSpacing = {8, 6};
    style.CellPadding = {8, 5};
    style.ScrollbarSize = 12;
    style.ScrollbarRounding = 10;
    style.GrabMinSize = 14;
    style.GrabRounding = 8;
    style.TabRounding = 8;
    style.SeparatorTextBorderSize = 2;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    auto packed = [](ImU32 color) { return ImGui::ColorConvertU32ToFloat4(color); };
    const ImVec4 clear(0, 0, 0, 0), violetA(0.55f, 0.42f, 1, 0);
    auto violetWith = [&](float a) { return ImVec4(violetA.x, violetA.y, violetA.z, a); };
    c[ImGuiCol_Text] = packed(palette::text);
    c[ImGuiCol_TextDisabled] = packed(palette::muted);
    // Windows and child regions stay clear so that the backdrop, and the panel beginCard paints
    // beneath its child, show through. Popups get a nearly solid fill of their own below.
    for (ImGuiCol col : {ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_ScrollbarBg,
                         ImGuiCol_ResizeGrip, ImGuiCol_TableRowBg})
        c[col] = clear;
    c[ImGuiCol_PopupBg] = {0.11f, 0.12f, 0.27f, 0.98f};
    for (ImGuiCol col : {ImGuiCol_Border, ImGuiCol_Separator, ImGuiCol_TableBorderStrong})
        c[col] = {1, 1, 1, 0.08f};
    c[ImGuiCol_FrameBg] = c[ImGuiCol_TableHeaderBg] = {1, 1, 1, 0.06f};
    c[ImGuiCol_FrameBgHovered] = violetWith(0.22f);
    c[ImGuiCol_FrameBgActive] = violetWith(0.34f);
    c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = {0.10f, 0.11f, 0.25f, 1};
    c[ImGuiCol_ScrollbarGrab] = {1, 1, 1, 0.12f};
    c[ImGuiCol_ScrollbarGrabHovered] = {1, 1, 1, 0.20f};
    c[ImGuiCol_ScrollbarGrabActive] = violetWith(0.60f);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_PlotHistogram] = c[ImGuiCol_NavCursor] =
        packed(palette::cyan);
    c[ImGuiCol_SliderGrab] = c[ImGuiCol_SeparatorHovered] = packed(palette::violet);
    c[ImGuiCol_SliderGrabActive] = packed(palette::pink);
    c[ImGuiCol_Button] = {1, 1, 1, 0.07f};
    c[ImGuiCol_ButtonHovered] = violetWith(0.35f);
    c[ImGuiCol_ButtonActive] = violetWith(0.55f);
    c[ImGuiCol_Header] = violetWith(0.20f);
    c[ImGuiCol_HeaderHovered] = violetWith(0.32f);
    c[ImGuiCol_HeaderActive] = violetWith(0.45f);
    c[ImGuiCol_TabHovered] = violetWith(0.40f);
    c[ImGuiCol_Tab] = {1, 1, 1, 0.05f};
    c[ImGuiCol_TabSelected] = violetWith(0.30f);
    c[ImGuiCol_TableBorderLight] = {1, 1, 1, 0.05f};
    c[ImGuiCol_TableRowBgAlt] = {1, 1, 1, 0.025f};
    c[ImGuiCol_TextSelectedBg] = {0.21f, 0.82f, 1, 0.30f};
    c[ImGuiCol_ModalWindowDimBg] = {0.03f, 0.03f, 0.10f, 0.65f};
}

ImU32 withAlpha(ImU32 color, float factor) {
    const float alpha = float((color >> IM_COL32_A_SHIFT) & 0xFF) * factor;
    const ImU32 a = static_cast<ImU32>(std::clamp(alpha, 0.0f, 255.0f));
    return (color & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

// Mixes each of the four bytes separately, alpha included, so the order of the channels does not
// matter. The added 0.5 rounds to nearest: 100 towards 255 at 0.15 is 123.25 and gives 123.
ImU32 lerpColor(ImU32 a, ImU32 b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    ImU32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
        out |= static_cast<ImU32>(ca + (cb - ca) * t + 0.5f) << shift;
    }
    return out;
}

// Stacks discs from the largest to the smallest, so the alphas add up towards the centre. With
// alpha 120 and 12 rings the outermost disc gets 0.6 * 120 / 12 = 6 and the innermost 15. Alphas
// are cut to whole numbers, so a faint color spread over many rings leaves the outer ones at 0.
void drawGlow(ImDrawList* list, ImVec2 centre, float radius, ImU32 color, int rings) {
    if (rings < 1) return;
    const float alpha = float((color >> IM_COL32_A_SHIFT) & 0xFF);
    for (int i = 0; i < rings; ++i) {
        const float f = float(i) / float(rings);
        const ImU32 a =
            static_cast<ImU32>(std::clamp((f + 0.6f) * alpha / float(rings), 0.0f, 255.0f));
        list->AddCircleFilled(centre, (1 - f) * radius,
                              (color & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT), 64);
    }
}

// Draws a plain rounded rectangle, then recolors the vertices it added: first red, green and blue,
// then alpha. This gives a gradient with rounded corners and smooth edges, which
// AddRectFilledMultiColor cannot round.
void addGradientRect(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 a, ImU32 b, float rounding,
                     bool horizontal, ImDrawFlags corners) {
    // Under one pixel either way nothing is drawn, which also keeps `extent` from being zero in
    // the division below.
    if (max.x - min.x < 1 || max.y - min.y < 1) return;
    // Kept as indexes because adding the rectangle may move the vertex buffer.
    const int first = list->VtxBuffer.Size;
    list->AddRectFilled(min, max, IM_COL32_WHITE, rounding, corners);
    const int last = list->VtxBuffer.Size;
    // The gradient line runs along one axis only, so the other coordinate of a vertex has no
    // effect on its color.
    const ImVec2 end = horizontal ? ImVec2(max.x, min.y) : ImVec2(min.x, max.y);
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, first, last, min, end, a | IM_COL32_A_MASK,
                                                  b | IM_COL32_A_MASK);
    const float aa = float((a >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    const float ab = float((b >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    const float extent = horizontal ? max.x - min.x : max.y - min.y;
    for (int i = first; i < last; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        const float t =
            std::clamp(((horizontal ? v.pos.x - min.x : v.pos.y - min.y)) / extent, 0.0f, 1.0f);
        // White at full alpha went in, so this is 1 inside and 0 on the outer rim of the smoothed
        // edge. Multiplying by it keeps that edge soft. From alpha 140 to 0, an inner vertex
        // halfway along gets 70.
        const float own = float((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        const ImU32 alpha = static_cast<ImU32>((aa + (ab - aa) * t) * own * 255.0f + 0.5f);
        v.col = (v.col & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
    }
}

// Each tooth adds four points: root, two at the tip, root. With 18 teeth one takes 20 degrees: the
// tip runs from 3.6 to 9.6 degrees, the root is reached again at 13.2, and the closed outline
// joins that to the next tooth at 20. Rim and hub are plain circles, so only teeth and spokes show
// the rotation.
void drawGear(ImDrawList* list, ImVec2 c, float r, int teeth, float rotation, ImU32 color,
              float thickness) {
    std::vector<ImVec2> points;
    const float g = 2 * kPi / float(teeth);
    auto at = [&](float q, float d) {
        return ImVec2(c.x + std::cos(q) * d, c.y + std::sin(q) * d);
    };
    for (int i = 0; i < teeth; ++i) {
        const float base = g * float(i) + rotation;
        points.push_back(at(base, 0.84f * r));
        points.push_back(at(base + 0.18f * g, r));
        points.push_back(at(base + 0.48f * g, r));
        points.push_back(at(base + 0.66f * g, 0.84f * r));
    }
    list->AddPolyline(points.data(), int(points.size()), color, ImDrawFlags_Closed, thickness);
    list->AddCircle(c, 0.62f * r, color, 96, thickness);
    list->AddCircle(c, 0.2f * r, color, 48, thickness);
    for (int i = 0; i < 6; ++i) {
        const float q = rotation + float(i) * kPi / 3;
        list->AddLine(at(q, 0.2f * r), at(q, 0.62f * r), color, thickness);
    }
}

// Paints into the background draw list, which lies behind the windows whatever the order of calls
// within the frame. `t` moves only the glows and gears; the rest depends on window size and scale.
void drawBackdrop(float t) {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const float W = size.x, H = size.y, s = gScale;
    // Corners go clockwise from the top left. Packed colors here hold alpha, blue, green, red from
    // the highest byte down, Dear ImGui's default: 0x33A34FFF is red 255, green 79, blue 163 at
    // alpha 51.
    list->AddRectFilledMultiColor({0, 0}, size, 0xFF2E1310, 0xFF3E121C, 0xFF421028, 0xFF38180C);
    drawGlow(list,
             {W * (0.86f + 0.03f * std::sin(0.21f * t)), H * (0.10f + 0.03f * std::cos(0.17f * t))},
             0.62f * H, 0x33A34FFF, 28);
    drawGlow(list,
             {W * (0.06f + 0.02f * std::cos(0.19f * t)), H * (0.94f + 0.02f * std::sin(0.23f * t))},
             0.70f * H, 0x28FFD136, 28);
    drawGlow(list, {0.45f * W, H * (0.55f + 0.04f * std::sin(0.13f * t))}, 0.55f * H, 0x19FF6C8B,
             28);
    for (float x = 0.55f * W; x < W + H; x += 16 * s) {
        // The slanted lines fade in from 0.55 W to the right edge: halfway there `f` is 0.5 and
        // the alpha int(4.5) = 4.
        const float f = std::clamp((x - 0.55f * W) / (0.45f * W), 0.0f, 1.0f);
        list->AddLine({x, 0}, {x - 170 * s, 170 * s}, IM_COL32(255, 255, 255, int(f * 9)), s);
    }
    for (float y = 130 * s; y < H; y += 24 * s) {
        for (float x = 14 * s; x < 0.3f * W; x += 24 * s) {
            // Fades from nearly 20 at the left to 0 at 0.3 W. With W at 1000, a dot at x = 150
            // gets 10. withAlpha with factor 0 clears the alpha bits so that this value can be put
            // in their place.
            const int alpha = int((1 - x / (0.3f * W)) * 0.5f * 40);
            list->AddCircleFilled({x, y}, 1.3f * s, withAlpha(0xFFFFBEAA, 0) | (ImU32(alpha) << 24),
                                  6);
        }
    }
    // The gears turn in opposite directions at speeds that fit their teeth: 18 * 0.04 and 12 *
    // 0.06 are both 0.72, so the teeth stay in step. Changing a tooth count means changing a speed
    // too.
    drawGear(list, {0.93f * W, 1.02f * H}, 0.40f * H, 18, 0.04f * t, 0x10FFBEC8, 2 * s);
    drawGear(list, {0.93f * W - 0.66f * H, 1.10f * H}, 0.27f * H, 12, 0.13f - 0.06f * t, 0x0EFFDC78,
             2 * s);
    // The strip is 1.5 units high, which at the smallest scale of 0.75 is 1.125 pixels, still
    // above the one pixel addGradientRect needs to draw.
    addGradientRect(list, {0, 112 * s}, {W, 113.5f * s}, 0x00FFD136, 0x8CA34FFF, 0, true);
    addGradientRect(list, {0.5f * W, 112 * s}, {W, 113.5f * s}, 0x8CA34FFF, 0x0047B5FF, 0, true);
}

// Paints the panel into the surrounding window, then opens a child region over it. A size of zero
// or less counts from the space left: with 600 available, 0 gives 600 and -20 gives 580. False
// means the content can be skipped, but endCard must still be called.
bool beginCard(const char* id, ImVec2 size, ImU32 accent, const char* title, const char* badge,
               bool scrollable) {
    const float s = gScale;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (size.x <= 0) size.x += avail.x;
    if (size.y <= 0) size.y += avail.y;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled({p.x, p.y + 4 * s}, {p.x + size.x, p.y + size.y + 6 * s}, 0x32000000,
                        14 * s);
    addGradientRect(list, p, {p.x + size.x, p.y + size.y}, 0xDC542622, 0xDC3A1816, 14 * s, false);
    list->AddRect(p, {p.x + size.x, p.y + size.y}, 0x12FFFFFF, 14 * s, 0, s);
    addGradientRect(list, {p.x + 16 * s, p.y}, {p.x + size.x - 16 * s, p.y + 3 * s}, accent,
                    withAlpha(accent, 0), 2 * s, true);
    // The glow is centred on the top right corner, so without this clip three quarters of it would
    // spill outside the card.
    list->PushClipRect(p, {p.x + size.x, p.y + size.y}, true);
    drawGlow(list, {p.x + size.x, p.y}, 120 * s, withAlpha(accent, 0.1f), 16);
    list->PopClipRect();

    // Pushed before the visibility check, so that endCard finds the id even when the content is
    // skipped.
    gOpenCards.push_back(id);
    // The child reads its padding as it begins, so the value is popped right after BeginChild and
    // does not reach windows opened inside the card.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {18 * s, 14 * s});
    // Flattened, so Tab and the arrows go on from the card's controls to the next card's.
    const bool visible = ImGui::BeginChild(
        id, size, ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened,
        scrollable ? ImGuiWindowFlags_None
                   : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    if (!visible) return false;
    if (title != nullptr) {
        pushFont(gFonts.heading);
        // Read after the heading font is pushed, as it sizes the badge: at scale 1 a font size of
        // 20 gives a circle of radius 10, and the title starts 30 to the right.
        const float f = ImGui::GetFontSize();
        const ImVec2 c = ImGui::GetCursorScreenPos();
        if (badge != nullptr) {
            ImDrawList* inner = ImGui::GetWindowDrawList();
            const ImVec2 m(c.x + f / 2, c.y + f / 2);
            inner->AddCircleFilled(m, f / 2, withAlpha(accent, 0.22f), 32);
            inner->AddCircle(m, f / 2, accent, 32, 1.5f * s);
            const ImVec2 ts =
                gFonts.semibold->CalcTextSizeA(gFonts.semibold->LegacySize, FLT_MAX, 0, badge);
            inner->AddText(gFonts.semibold, gFonts.semibold->LegacySize,
                           {m.x - ts.x / 2, m.y - ts.y / 2}, accent, badge);
            ImGui::SetCursorScreenPos({c.x + f + 10 * s, c.y});
        }
        ImGui::TextUnformatted(title);
        ImGui::PopFont();
        ImGui::Dummy({0, 2 * s});
    }
    return true;
}

void endCard() {
    // Makes the child region the last item, so the note below takes the rectangle of the whole
    // card and not of its last control.
    ImGui::EndChild();
    // The card as a whole, so tests see a card cut off by the region it lies in.
    if (!gOpenCards.empty()) {
        noteItem("card " + gOpenCards.back());
        gOpenCards.pop_back();
    }
}

namespace {

// A button drawn by its caller that the keyboard reaches like any other: Tab and the arrows stop
// on it, Space and Enter press it. A button that is off is skipped, unless it can say why
// (sayWhyOff). Returns whether it was pressed; `hovered` and `held` count only while it is on.
bool pressableItem(const char* id, ImVec2 size, bool enabled, bool reachable, bool& hovered,
                   bool& held) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Taken before ItemSize, which moves the cursor on to the next item.
    const ImRect bb(window->DC.CursorPos,
                    {window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y});
    // An unavailable button that has a reason to show is left enabled for Dear ImGui, so the focus
    // can stop on it; the reset after EndDisabled then discards any press.
    ImGui::BeginDisabled(!enabled && !reachable);
    ImGui::ItemSize(size);
    bool pressed = false;
    hovered = held = false;
    // ItemAdd is false for an item clipped out of view; it then keeps its space but reports no
    // press.
    if (ImGui::ItemAdd(bb, window->GetID(id)))
        pressed = ImGui::ButtonBehavior(bb, window->GetID(id), &hovered, &held);
    ImGui::EndDisabled();
    if (!enabled) pressed = hovered = held = false;
    return pressed;
}

// Why the last item is off, as its tooltip while the mouse is over it or the keyboard's focus on
// it. The item stays the last one for the caller.
void sayWhyOff(const char* why) {
    ImGuiContext& g = *GImGui;
    // A copy and not a reference, since the text in the tooltip overwrites the context's last
    // item.
    const ImGuiLastItemData item = g.LastItemData;
    if (ImGui::IsItemHovered() && ImGui::BeginTooltip()) {
        ImGui::TextUnformatted(why);
        // Noted before EndTooltip, while the tooltip is still the current window.
        noteItem(why);
        ImGui::EndTooltip();
    }
    g.LastItemData = item;
}

// The keyboard's focus mark around a pill of the item's size, over what the widget drew.
void pillFocusMark(float rounding) {
    const ImGuiLastItemData& item = GImGui->LastItemData;
    // RenderNavCursor frames the item a few pixels outside its edge, so the radius grows as well
    // to keep the curves parallel. It draws nothing when the item lacks the focus.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding + 4.0f);
    ImGui::RenderNavCursor(item.Rect, item.ID);
    ImGui::PopStyleVar();
}

} // namespace

// Submits the item first and paints over its rectangle afterwards. The note, the focus mark and
// the reason all read the last item, so no other item may be submitted between them. The label is
// part of the identity: two buttons with the same label in one ID scope would clash.
bool gradientButton(const char* label, ImVec2 size, ImU32 a, ImU32 b, bool enabled, ImFont* font,
                    const char* whyOff) {
    const float s = gScale, r = size.y / 2;
    ImGui::PushID(label);
    // Read before pressableItem, which moves the cursor past the button.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    bool hovered = false, pressed = false;
    const bool clicked = pressableItem("##btn", size, enabled, whyOff != nullptr, hovered, pressed);
    noteItem(label);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    if (enabled) {
        ImU32 ca = a, cb = b;
        if (hovered) {
            drawGlow(list, {p.x + size.x / 2, p.y + size.y / 2}, 0.62f * size.x,
                     withAlpha(lerpColor(a, b, 0.5f), 0.22f), 14);
            // Hover lightens and a press then darkens the result: a channel at 100 becomes 123
            // under the pointer and 108 while held.
            ca = lerpColor(ca, IM_COL32_WHITE, 0.15f);
            cb = lerpColor(cb, IM_COL32_WHITE, 0.15f);
        }
        if (pressed) {
            ca = lerpColor(ca, IM_COL32_BLACK, 0.12f);
            cb = lerpColor(cb, IM_COL32_BLACK, 0.12f);
        }
        list->AddRectFilled({p.x, p.y + 3 * s}, {q.x, q.y + 3 * s},
                            withAlpha(lerpColor(a, b, 0.5f), 0.25f), r);
        addGradientRect(list, p, q, ca, cb, r, true);
        addGradientRect(list, {p.x + 4 * s, p.y + 2 * s}, {q.x - 4 * s, p.y + 0.48f * size.y},
                        0x2EFFFFFF, 0x00FFFFFF, r, false);
    } else {
        addGradientRect(list, p, q, 0xA06E4A46, 0xA0603E3C, r, true);
    }
    ImFont* f = font != nullptr ? font : gFonts.semibold;
    // Stops at "##", so "Play##main" shows "Play", while the identity and the note keep the full
    // label.
    const char* end = ImGui::FindRenderedTextEnd(label);
    const ImVec2 ts = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, label, end);
    const ImVec2 at(p.x + (size.x - ts.x) / 2, p.y + (size.y - ts.y) / 2);
    if (enabled) {
        list->AddText(f, f->LegacySize, {at.x, at.y + s}, 0x46000000, label, end);
        list->AddText(f, f->LegacySize, at, IM_COL32_WHITE, label, end);
    } else {
        list->AddText(f, f->LegacySize, at, 0xC8CDAFAA, label, end);
    }
    pillFocusMark(r);
    if (!enabled && whyOff != nullptr) sayWhyOff(whyOff);
    ImGui::PopID();
    return clicked;
}

// Keeps no selection itself: the caller passes `selected` and changes it on true. A click on the
// pill already selected returns true as well.
bool tabPill(const char* label, bool selected, ImVec2 size) {
    const float s = gScale, r = size.y / 2;
    ImGui::PushID(label);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    bool hovered = false, held = false;
    const bool clicked = pressableItem("##pill", size, true, true, hovered, held);
    noteItem(label);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    if (selected) {
        drawGlow(list, {p.x + size.x / 2, p.y + size.y / 2}, 0.6f * size.x, 0x3FFF6C8B, 12);
        addGradientRect(list, p, q, palette::violet, palette::pink, r, true);
    } else {
        list->AddRectFilled(p, q, hovered ? 0x1EFFFFFF : 0x0CFFFFFF, r);
        list->AddRect(p, q, 0x1EFFFFFF, r, 0, s);
    }
    ImFont* f = gFonts.semibold;
    const ImVec2 ts = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, label);
    list->AddText(f, f->LegacySize, {p.x + (size.x - ts.x) / 2, p.y + (size.y - ts.y) / 2},
                  selected || hovered ? IM_COL32_WHITE : palette::muted, label);
    pillFocusMark(r);
    ImGui::PopID();
    return clicked;
}

// Asks the next window to begin for the same flattening beginCard requests directly. Child flags
// already set for that window are kept; without the HasChildFlags bit the stored value is stale
// and counts as 0.
void flattenNextRegion() {
    ImGuiNextWindowData& next = GImGui->NextWindowData;
    next.ChildFlags =
        (next.HasFlags & ImGuiNextWindowDataFlags_HasChildFlags ? next.ChildFlags : 0) |
        ImGuiChildFlags_NavFlattened;
    next.HasFlags |= ImGuiNextWindowDataFlags_HasChildFlags;
}

// A width of zero or less counts from the space left, as in beginCard; the height must be given.
// The bar is reserved as one item, so the caller can note it.
void progressBar(float fraction, ImVec2 size, bool animated, float time, const char* label) {
    const float s = gScale, r = size.y / 2;
    if (size.x <= 0) size.x += ImGui::GetContentRegionAvail().x;
    const float w = size.x, h = size.y;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(p, {p.x + w, p.y + h}, 0xC81E0A08, r);
    list->AddRect(p, {p.x + w, p.y + h}, 0x16FFFFFF, r, 0, s);
    const float f = std::clamp(fraction, 0.0f, 1.0f), F = f * w;
    // A fill narrower than one pixel is left out, and only the empty track shows.
    if (F >= 1) {
        // The gradients are laid over the full width and cut off here, so a color belongs to a
        // place on the bar and does not shift as it fills. With a width of 400 and a fraction of
        // 0.25, the first 100 pixels show.
        list->PushClipRect(p, {p.x + F, p.y + h}, true);
        // The left half runs `r` past the middle and the right half is painted over that part, so
        // no gap opens between them.
        addGradientRect(list, p, {p.x + w / 2 + r, p.y + h}, palette::cyan, palette::violet, r,
                        true, ImDrawFlags_RoundCornersLeft);
        addGradientRect(list, {p.x + w / 2, p.y}, {p.x + w, p.y + h}, palette::violet,
                        palette::pink, r, true, ImDrawFlags_RoundCornersRight);
        if (animated) {
            // Stripes lie 1.1 h apart and the offset wraps at that same distance, so the jump back
            // is not visible: at h = 20 the pattern repeats every 22 pixels. Starting 2 h to the
            // left keeps the slanted stripes covering the left end.
            for (float x = p.x - 2 * h + std::fmod(40 * s * time, 1.1f * h); x < p.x + F + h;
                 x += 1.1f * h)
                list->AddQuadFilled({x, p.y + h}, {x + h / 2, p.y + h}, {x + h, p.y},
                                    {x + h / 2, p.y}, 0x1EFFFFFF);
        }
        addGradientRect(list, {p.x, p.y + 2 * s}, {p.x + w, p.y + 0.45f * h}, 0x3CFFFFFF,
                        0x00FFFFFF, r, false);
        list->PopClipRect();
        // Drawn after the clip is popped, since the glow at the front of the fill reaches past it.
        // A full bar has no front.
        if (animated && f < 1) drawGlow(list, {p.x + F, p.y + h / 2}, 1.4f * h, 0x72A34FFF, 12);
    }
    if (label != nullptr) {
        ImFont* font = gFonts.semibold;
        const ImVec2 ts = font->CalcTextSizeA(font->LegacySize, FLT_MAX, 0, label);
        const ImVec2 at(p.x + (w - ts.x) / 2, p.y + (h - ts.y) / 2);
        list->AddText(font, font->LegacySize, {at.x, at.y + s}, 0x8C000000, label);
        list->AddText(font, font->LegacySize, at, IM_COL32_WHITE, label);
    }
}

// Room around the text is 9 units on each side and 3 above and below: at scale 1, a text of 40 by
// 15 makes a chip of 58 by 21.
void drawChip(const char* text, ImU32 color) {
    const float s = gScale;
    ImFont* f = gFonts.small;
    const ImVec2 ts = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, text);
    const ImVec2 size(ts.x + 18 * s, ts.y + 6 * s);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(p, {p.x + size.x, p.y + size.y}, withAlpha(color, 0.18f), size.y / 2);
    list->AddRect(p, {p.x + size.x, p.y + size.y}, withAlpha(color, 0.65f), size.y / 2, 0, s);
    list->AddText(f, f->LegacySize, {p.x + 9 * s, p.y + 3 * s}, color, text);
    ImGui::Dummy(size);
}

// The tag without its shadow: drawTag reserves 2 units more in height. A text of 40 by 15 gives 56
// by 19 at scale 1, and the item takes 56 by 21.
ImVec2 tagSize(const char* text) {
    ImFont* f = gFonts.small;
    const ImVec2 ts = f->CalcTextSizeA(f->LegacySize, FLT_MAX, 0, text);
    return {ts.x + 16 * gScale, ts.y + 4 * gScale};
}

void drawTag(const char* text) {
    const float s = gScale;
    ImFont* f = gFonts.small;
    const ImVec2 size = tagSize(text);
    const ImVec2 p = ImGui::GetCursorScreenPos(), q(p.x + size.x, p.y + size.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled({p.x, p.y + 2 * s}, {q.x, q.y + 2 * s}, 0x5A000000, 5 * s);
    addGradientRect(list, p, q, 0xFF8C504A, 0xFF683632, 5 * s, false);
    list->AddRect(p, q, 0x28FFFFFF, 5 * s, 0, s);
    list->AddText(f, f->LegacySize, {p.x + 8 * s, p.y + 2 * s}, palette::text, text);
    ImGui::Dummy({size.x, size.y + 2 * s});
}

// Wraps at 30 times the font size, 510 pixels at size 17. The text is shown as it is, so a percent
// sign has no special meaning. When BeginTooltip returns false, EndTooltip must not be called.
void wrappedTooltip(const char* text, bool noted) {
    if (!ImGui::BeginTooltip()) return;
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
    ImGui::TextUnformatted(text);
    if (noted) noteItem(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void helpMarker(const char* text) {
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) wrappedTooltip(text);
}

void spinner(float radius, float thickness, ImU32 color, float time) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fs = ImGui::GetFontSize();
    ImGui::Dummy({2 * radius, fs});
    ImVec2 points[25];
    for (int i = 0; i < 25; ++i) {
        // 25 points make 24 segments over an arc of 1.4 pi, or 252 degrees, which leaves a gap
        // that shows the turning. At 6 radians per unit of `time`, a full turn takes about 1.05.
        const float q = 6 * time + float(i) / 24.0f * 1.4f * kPi;
        points[i] = {p.x + radius + std::cos(q) * radius, p.y + fs / 2 + std::sin(q) * radius};
    }
    ImGui::GetWindowDrawList()->AddPolyline(points, 25, color, ImDrawFlags_None, thickness);
}

void statusDot(ImU32 color) {
    const float s = gScale;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fs = ImGui::GetFontSize();
    // Takes 12 units of width, while the glow reaches 13 around the centre, so it spreads over
    // what lies next to it.
    ImGui::Dummy({12 * s, fs});
    const ImVec2 c(p.x + 5 * s, p.y + fs / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    drawGlow(list, c, 13 * s, withAlpha(color, 0.5f), 8);
    list->AddCircleFilled(c, 5 * s, color, 16);
}

// Formats into a fixed buffer, so text beyond 2047 bytes is cut. The result goes out unformatted,
// so percent signs that came from the arguments are not read again.
void colorText(ImU32 color, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(buffer);
    ImGui::PopStyleColor();
}

void colorTextWrapped(ImU32 color, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    // A wrap position of 0 means the right edge of the window's content region.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

namespace {

// Where a UTF-8 character begins at or after i.
std::size_t charStart(const std::string& text, std::size_t i) {
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

} // namespace

// The width of a cut text only grows with what it keeps, so the cut is found by halving.
std::string elideFront(const std::string& lead, const std::string& text, float width) {
    if (ImGui::CalcTextSize((lead + text).c_str()).x <= width) return lead + text;
    auto shown = [&](std::size_t from) {
        return lead + "..." + text.substr(charStart(text, from));
    };
    // Starts at 1 because the uncut text has already failed. If the first fit is at byte 4 of 10,
    // the search tries 5, 3 and 4 and ends at 4. The result still has the lead and dots when even
    // those are wider than `width`, and also for an empty text.
    std::size_t lo = 1, hi = text.size(); // the first byte kept: hi always fits
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ImGui::CalcTextSize(shown(mid).c_str()).x <= width) hi = mid;
        else lo = mid + 1;
    }
    return shown(hi);
}

std::string elideEnd(const std::string& text, float width) {
    if (text.empty() || ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    // Cut before a UTF-8 character's first byte only.
    auto shown = [&](std::size_t to) {
        while (to > 0 && to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80)
            --to;
        return text.substr(0, to) + "...";
    };
    // At least one byte goes, since the whole text was too wide; the check for empty text above
    // keeps size() - 1 from wrapping around.
    std::size_t lo = 0, hi = text.size() - 1; // bytes kept: lo always fits
    while (lo < hi) {
        // Rounds up so that `lo = mid` moves forward: with lo 3 and hi 4, rounding down would try
        // 3 over and over.
        const std::size_t mid = hi - (hi - lo) / 2;
        if (ImGui::CalcTextSize(shown(mid).c_str()).x <= width) lo = mid;
        else hi = mid - 1;
    }
    return shown(lo);
}

// Call directly after the item, while it is still the last one and its window is current:
// rectangle, identity and clip are all read from that state.
void noteItem(const std::string& label) {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    const ImGuiContext& g = *GImGui;
    const bool focused =
        g.LastItemData.ID != 0 && g.LastItemData.ID == g.NavId && g.NavCursorVisible;
    gItems[label] = {ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                     ImRect(list->GetClipRectMin(), list->GetClipRectMax()),
                     inScrollingRegion(),
                     roomOfItem(),
                     focused,
                     g.LastItemData.ID,
                     g.CurrentWindow};
    // A press that began on the item but ended elsewhere is not counted. Noting one item twice in
    // a frame under the same label would count its release twice.
    if (ImGui::IsItemDeactivated() &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        ++gReleases[label];
}

// For what is painted without an item. It has no identity or window, so keepFocusInPlace passes
// over it, and its room is simply the clip of `list`.
void noteRect(const std::string& label, ImVec2 min, ImVec2 max, const ImDrawList* list) {
    const ImRect clip(list->GetClipRectMin(), list->GetClipRectMax());
    gItems[label] = {ImRect(min, max), clip, false, clip};
}

// Leaves gReleases alone, so click counts last beyond the frame.
void clearNotes() { gItems.clear(); }

std::vector<std::string> notedLabels() {
    std::vector<std::string> labels;
    for (const auto& [label, item] : gItems) labels.push_back(label);
    return labels;
}

// Run it once the frame's widgets are submitted and noted: only then does NavIdIsAlive tell
// whether the focused control is still there, and only then are the rectangles of possible heirs
// current.
void keepFocusInPlace() {
    ImGuiContext& g = *GImGui;
    if (g.NavId == 0 || g.NavIdIsAlive || g.NavWindow == nullptr || !g.NavCursorVisible) return;
    // The place is stored relative to its window, so it is turned into screen coordinates to
    // compare with the noted rectangles.
    const ImRect lost = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    // The control that covers most of the place, counted against both their sizes.
    const NotedItem* heir = nullptr;
    // Also the threshold: shared area over joined area must exceed one half. For a lost control of
    // 100 by 40, one of 120 by 40 on the same corner scores 4000 / 4800 = 0.83 and inherits; one
    // of equal size moved 50 sideways scores 2000 / 6000 and does not. On a tie the earlier label
    // stays.
    float best = 0.5f;
    for (const auto& [label, item] : gItems) {
        if (item.id == 0 || item.window == nullptr) continue;
        ImRect both = item.rect;
        both.ClipWithFull(lost);
        const float shared = both.GetWidth() * both.GetHeight();
        const float joined = item.rect.GetArea() + lost.GetArea() - shared;
        if (both.GetWidth() > 0 && both.GetHeight() > 0 && joined > 0 && shared / joined > best) {
            best = shared / joined;
            heir = &item;
        }
    }
    if (heir == nullptr) {
        // Nothing took its place: the next Tab starts again from the first control.
        ImGui::SetNavCursorVisible(false);
        return;
    }
    ImGui::SetFocusID(heir->id, heir->window);
    // SetFocusID records the rectangle only for the last submitted item, which the heir usually is
    // not, so it is stored by hand. Otherwise arrow keys would set out from the old place.
    heir->window->NavRectRel[g.NavLayer] = ImGui::WindowRectAbsToRel(heir->window, heir->rect);
    // SetFocusID can hide the mark, so it is switched on again afterwards.
    g.NavCursorVisible = true;
}

// Call right after the control; an item without an identity, such as plain text, leaves the focus
// where it was.
void focusLastItem() {
    const ImGuiContext& g = *GImGui;
    if (g.LastItemData.ID == 0) return;
    ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
    ImGui::SetNavCursorVisible(true);
}

// Empty when nothing has the focus, its mark is hidden, or the focused control was not noted. If
// one control was noted under two labels, the first in label order is returned.
std::string focusedItem() {
    for (const auto& [label, item] : gItems)
        if (item.focused) return label;
    return {};
}

// Leaves `centre` untouched for an unknown label. The point comes from the full rectangle, so it
// may lie outside what is visible; itemBounds gives the clip to compare with.
bool itemCentre(const std::string& label, ImVec2& centre) {
    auto it = gItems.find(label);
    if (it == gItems.end()) return false;
    centre = it->second.rect.GetCenter();
    return true;
}

// Counts over the whole run, so compare the value before and after an action to see whether a
// click arrived.
int itemReleases(const std::string& label) {
    auto it = gReleases.find(label);
    return it == gReleases.end() ? 0 : it->second;
}

// Gives the full rectangle and the clip separately, so a caller can tell a partly hidden item from
// a small one. An unknown label leaves the outputs unchanged, and `scrolls` may be null.
bool itemBounds(const std::string& label, ImVec2& min, ImVec2& max, ImVec2& clipMin,
                ImVec2& clipMax, bool* scrolls) {
    auto it = gItems.find(label);
    if (it == gItems.end()) return false;
    min = it->second.rect.Min;
    max = it->second.rect.Max;
    clipMin = it->second.clip.Min;
    clipMax = it->second.clip.Max;
    if (scrolls != nullptr) *scrolls = it->second.scrolls;
    return true;
}

// For an item directly in a scrolling region the room runs from -FLT_MAX to FLT_MAX. An item noted
// by noteItem that reaches past its room is cut off there, and scrolling cannot bring that part
// into view.
bool itemRoom(const std::string& label, ImVec2& min, ImVec2& max) {
    auto it = gItems.find(label);
    if (it == gItems.end()) return false;
    min = it->second.room.Min;
    max = it->second.room.Max;
    return true;
}

} // namespace kt2l

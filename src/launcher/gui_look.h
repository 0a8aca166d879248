// The launcher window's look: the UI scale, the six fonts, the style and palette, and the drawing
// helpers and widgets built on Dear ImGui's draw lists. Colours are ImGui's packed 0xAABBGGRR.
//
// Thread contract: GUI thread only, inside a Dear ImGui frame. The scale and the fonts are set by
// loadUiFonts and stay until its next call (which clears the font atlas, so font handles from an
// earlier call must not be kept).
#pragma once

#include <string>
#include <vector>

#include "imgui.h"

namespace kt2l {

namespace palette {
inline constexpr ImU32 text = 0xFFFFECE9;
inline constexpr ImU32 muted = 0xFFC8A096;
inline constexpr ImU32 violet = 0xFFFF6C8B;
inline constexpr ImU32 pink = 0xFFA34FFF;
inline constexpr ImU32 cyan = 0xFFFFD136;
inline constexpr ImU32 amber = 0xFF47B5FF;
inline constexpr ImU32 coral = 0xFF616FFF;
inline constexpr ImU32 red = 0xFF6C5DFF;
inline constexpr ImU32 green = 0xFF97DC3D;
inline constexpr ImU32 teal = 0xFFA0B420;
} // namespace palette

struct UiFonts {
    ImFont* regular = nullptr;
    ImFont* semibold = nullptr;
    ImFont* display = nullptr;
    ImFont* heading = nullptr;
    ImFont* small = nullptr;
    ImFont* mono = nullptr;
};

// Sets the scale (clamped to 0.75..4), rebuilds the font atlas and the style.
void loadUiFonts(float displayScale);
float uiScale();
const UiFonts& uiFonts();
// A system face through fontconfig (a pattern such as "sans-serif:bold"), at the pixel size, with
// the symbol face merged in when asked; Dear ImGui's built-in font when none can be loaded.
ImFont* loadFontFile(const char* pattern, float size, bool mergeSymbols);
void applyLauncherStyle();
// PushFont at the font's own size.
void pushFont(ImFont* font);

ImU32 withAlpha(ImU32 color, float factor);
ImU32 lerpColor(ImU32 a, ImU32 b, float t);

void drawGlow(ImDrawList* list, ImVec2 centre, float radius, ImU32 color, int rings);
void addGradientRect(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 a, ImU32 b, float rounding,
                     bool horizontal, ImDrawFlags corners = ImDrawFlags_None);
void drawGear(ImDrawList* list, ImVec2 centre, float radius, int teeth, float rotation, ImU32 color,
              float thickness);
void drawBackdrop(float time);

// A card that is `scrollable` shows a scrollbar when its content is taller than the card.
bool beginCard(const char* id, ImVec2 size, ImU32 accent, const char* title, const char* badge,
               bool scrollable = false);
void endCard();
// Tab and the arrow keys reach a pill button and Space or Enter press it, as any control. One
// that is off is skipped by the keyboard, unless `whyOff` says why: then it is reached, and says
// so while hovered or focused.
bool gradientButton(const char* label, ImVec2 size, ImU32 a, ImU32 b, bool enabled,
                    ImFont* font = nullptr, const char* whyOff = nullptr);
bool tabPill(const char* label, bool selected, ImVec2 size);
// The next region that Dear ImGui makes for itself (a table that scrolls) lets Tab and the arrow
// keys travel through it with the rest of the window, as the cards do.
void flattenNextRegion();
void progressBar(float fraction, ImVec2 size, bool animated, float time, const char* label);
void drawChip(const char* text, ImU32 color);
void drawTag(const char* text);
// The room drawTag takes for the text (its spacer's width and the tag's height).
ImVec2 tagSize(const char* text);
void helpMarker(const char* text);
// A tooltip at the pointer with the text, wrapped; noted under the text when asked.
void wrappedTooltip(const char* text, bool noted = false);
void spinner(float radius, float thickness, ImU32 color, float time);
void statusDot(ImU32 color);
void colorText(ImU32 color, const char* format, ...) IM_FMTARGS(2);
void colorTextWrapped(ImU32 color, const std::string& text);
// Texts that must fit a width in the current font: the lead followed by the text's tail behind
// "..." (paths, whose end says most), or the text's head followed by "...".
std::string elideFront(const std::string& lead, const std::string& text, float width);
std::string elideEnd(const std::string& text, float width);

// Where the last frame drew a widget, by its label; lets tests aim synthetic clicks.
void noteItem(const std::string& label);
// The same for something drawn straight on a draw list (the toast), under that list's clip.
void noteRect(const std::string& label, ImVec2 min, ImVec2 max, const ImDrawList* list);
// Forgets every note (a window that closes takes its items with it).
void clearNotes();
bool itemCentre(const std::string& label, ImVec2& centre);
// How often the widget was let go of with the pointer over it in this run: each a click that
// reached it, whatever the click then did.
int itemReleases(const std::string& label);
// A control that had the keyboard's focus and is gone (Recompile that became Cancel) hands it to
// the control that now stands in its place, so Tab goes on from there; with none there, the next
// Tab starts from the first control. Called once a frame, after everything is drawn.
void keepFocusInPlace();
// Gives the keyboard's focus, with its mark, to the item just drawn.
void focusLastItem();
// The label of the noted item that has the keyboard's focus; empty when none.
std::string focusedItem();
// The labels noted in the last frame.
std::vector<std::string> notedLabels();
// Its rectangle, and the clip rectangle it was drawn under (what of it could be seen); `scrolls`
// tells whether it lies in a region that scrolls up and down, where it may be out of view.
bool itemBounds(const std::string& label, ImVec2& min, ImVec2& max, ImVec2& clipMin,
                ImVec2& clipMax, bool* scrolls = nullptr);
// Where it can ever be seen: the region it was drawn in and those around it, up to the first that
// scrolls up and down. What lies outside is cut off whatever the player scrolls.
bool itemRoom(const std::string& label, ImVec2& min, ImVec2& max);

} // namespace kt2l

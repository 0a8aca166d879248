#pragma once
// The texts the last Dear ImGui frame drew, read back from its draw data as a player reads the
// screen: each glyph is a quad that samples the font atlas, looked up by its atlas rectangle;
// glyphs of one colour that follow one another on a line make one text, and the gap of a space
// that draws nothing is read as that space. Each text comes with the clip rectangle it was drawn under, so
// a test sees what of it could show.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace kt3test {

struct DrawnText {
    std::string text; // UTF-8
    ImRect bounds;    // its glyphs
    ImRect clip;      // what of the screen it was drawn under
    ImU32 color = 0;
    std::vector<ImRect> glyphs; // each glyph's box, in reading order (a space draws none)
    // Whole: every glyph lies inside the clip rectangle.
    bool whole() const { return clip.Contains(bounds); }
};

namespace drawn_text_detail {

struct Glyph {
    const ImFontGlyph* glyph;
    const ImFontBaked* baked;
};
using UvKey = std::tuple<float, float, float, float>;

inline std::map<UvKey, Glyph> glyphsByUv() {
    std::map<UvKey, Glyph> glyphs;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas == nullptr || atlas->Builder == nullptr) return glyphs;
    const auto& pool = atlas->Builder->BakedPool;
    for (int i = 0; i < pool.Size; ++i) {
        const ImFontBaked& baked = pool[i];
        for (const ImFontGlyph& g : baked.Glyphs)
            if (g.Visible) glyphs[{g.U0, g.V0, g.U1, g.V1}] = {&g, &baked};
    }
    return glyphs;
}

inline void appendUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace drawn_text_detail

inline std::vector<DrawnText> textsDrawn() {
    using namespace drawn_text_detail;
    std::vector<DrawnText> texts;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return texts;
    const std::map<UvKey, Glyph> glyphs = glyphsByUv();
    for (const ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            DrawnText* open = nullptr;
            float penX = 0, lineY = 0; // where the open text's next glyph would begin
            // A glyph is two triangles over four vertices in a row: a, a+1, a+2 and a, a+2, a+3.
            auto index = [&](unsigned i) {
                return cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)];
            };
            for (unsigned i = 0; i + 3 <= cmd.ElemCount;) {
                const unsigned a = index(i);
                const bool twoTriangles = i + 6 <= cmd.ElemCount && index(i + 1) == a + 1 &&
                                          index(i + 2) == a + 2 && index(i + 3) == a &&
                                          index(i + 4) == a + 2 && index(i + 5) == a + 3;
                const ImDrawVert* q = &list->VtxBuffer[int(a)];
                const auto found = twoTriangles
                                       ? glyphs.find({q[0].uv.x, q[0].uv.y, q[2].uv.x, q[2].uv.y})
                                       : glyphs.end();
                if (found == glyphs.end() || q[1].uv.x != q[2].uv.x || q[3].uv.x != q[0].uv.x) {
                    i += 3;
                    continue;
                }
                const ImFontGlyph& g = *found->second.glyph;
                const float scale = g.X1 > g.X0 ? (q[2].pos.x - q[0].pos.x) / (g.X1 - g.X0) : 1.0f;
                const float x = q[0].pos.x - g.X0 * scale, y = q[0].pos.y - g.Y0 * scale;
                const ImFontGlyph* space =
                    const_cast<ImFontBaked*>(found->second.baked)->FindGlyphNoFallback(' ');
                const float spaceWidth = space != nullptr ? space->AdvanceX * scale : 4.0f;
                const float gap = x - penX;
                if (open == nullptr || q[0].col != open->color || std::fabs(y - lineY) > 0.5f ||
                    gap < -0.5f || gap > 8 * spaceWidth) {
                    texts.push_back({"", ImRect(q[0].pos, q[2].pos), clip, q[0].col, {}});
                    open = &texts.back();
                } else {
                    for (int n = int(std::lround(gap / spaceWidth)); n > 0; --n) open->text += ' ';
                    open->bounds.Add(ImRect(q[0].pos, q[2].pos));
                }
                appendUtf8(open->text, g.Codepoint);
                open->glyphs.push_back(ImRect(q[0].pos, q[2].pos));
                penX = x + g.AdvanceX * scale;
                lineY = y;
                i += 6;
            }
        }
    }
    return texts;
}

// The drawn texts that read exactly so.
inline std::vector<DrawnText> textsReading(const std::string& text) {
    std::vector<DrawnText> found;
    for (const DrawnText& t : textsDrawn())
        if (t.text == text) found.push_back(t);
    return found;
}

} // namespace kt3test

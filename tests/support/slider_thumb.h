#pragma once
// What the last Dear ImGui frame drew over a slider's thumb, read back from its draw data: the
// thumb is the triangles in the slider grab colour, text is every triangle that samples the font
// atlas. A test of it sees what a player sees, whatever widget code drew the slider.

#include <cfloat>

#include "imgui.h"
#include "imgui_internal.h"

namespace kt3test {

struct SliderThumb {
    bool found = false;   // some thumb was drawn within the region
    ImRect thumb;         // its bounds
    bool covered = false; // a glyph lies over it
};

inline SliderThumb sliderThumbIn(const ImRect& region) {
    const ImU32 grab = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* data = ImGui::GetDrawData();
    SliderThumb result;
    result.thumb = ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    ImVector<ImRect> glyphs;
    if (data == nullptr) return result;
    for (const ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert* v[3];
                for (unsigned k = 0; k < 3; ++k)
                    v[k] = &list->VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
                ImRect box(v[0]->pos, v[0]->pos);
                box.Add(v[1]->pos);
                box.Add(v[2]->pos);
                const bool isGrab = v[0]->col == grab && v[1]->col == grab && v[2]->col == grab;
                const bool isGlyph = v[0]->uv.x != white.x || v[0]->uv.y != white.y;
                if (isGrab && region.Contains(box)) {
                    result.found = true;
                    result.thumb.Add(box);
                } else if (isGlyph) {
                    glyphs.push_back(box);
                }
            }
        }
    }
    for (const ImRect& g : glyphs) {
        const float ox = ImMin(g.Max.x, result.thumb.Max.x) - ImMax(g.Min.x, result.thumb.Min.x);
        const float oy = ImMin(g.Max.y, result.thumb.Max.y) - ImMax(g.Min.y, result.thumb.Min.y);
        if (ox > 1 && oy > 1) result.covered = true;
    }
    return result;
}

} // namespace kt3test

#pragma once
// The PRIM command's vertex side: fetching and transforming the vertices a PRIM names, and
// assembling points, lines, strips, fans and sprites into GL batch vertices the way the GE would
// draw them: dropped when outside, clipped at the near plane, culled by winding. In every
// primitive the last vertex in input order is the provoking one (flat shading takes its colour).
// Emulation thread only.

#include <vector>

#include "psp_recomp.h"
#include "runtime/gpu/batch_vertex.h"
#include "runtime/gpu/draw_state.h"
#include "runtime/gpu/vertex_transform.h"

namespace kt2rt::gpu {

// What one PRIM's assembly needs besides its vertices.
struct PrimSetup {
    const TransformState* transform = nullptr;
    DrawScale scale;
    bool flatShading = false;
    s32 cullFace = -1; // -1 no culling, else the front face bit
};

// PRIM argument fields; type 7 is drawn as triangles.
inline u32 primCount(u32 argument) { return argument & 0xFFFF; }
inline int primType(u32 argument) {
    const int t = static_cast<int>((argument >> 16) & 7);
    return t == 7 ? 3 : t;
}
// 0 triangles, 1 lines, 2 points.
inline u8 primClass(int type) { return type == 0 ? 2 : (type == 1 || type == 2) ? 1 : 0; }

// The index list and the transformed vertices of the last fetch.
const std::vector<u32>& primIndices();
const std::vector<TransformedVertex>& primVertices();
// The transform state of the last fetch.
const TransformState& primTransform();

// Reads count indices (or 0..count - 1), transforms the vertices from the smallest to the
// largest index once each and rebases the indices onto them. False when the index or vertex
// data starts outside guest memory; data running past its end reads as zeros.
bool fetchPrimVertices(u32 count);

// Appends the batch vertices of one primitive to out, or nothing.
void emitLine(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
              std::vector<BatchVertex>& out);
void emitTriangle(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
                  const TransformedVertex& c, std::vector<BatchVertex>& out);
void emitSprite(const PrimSetup& setup, const TransformedVertex& a, const TransformedVertex& b,
                std::vector<BatchVertex>& out);

// Assembles count indexed vertices as primitive type 0..6 into out.
void assemblePrim(const PrimSetup& setup, int type, const u32* indices, u32 count,
                  const TransformedVertex* vertices, std::vector<BatchVertex>& out);

// The draw set-up of every drawing command for primitive type 0..6: binds the render target,
// looks the texture up when its registers changed, rebuilds the draw state when a register,
// the target or the primitive class changed, and takes the scale factors, the shading and the
// cull face. False when no render target is bound (nothing can be drawn).
bool prepareDraw(int type);
// What prepareDraw left: the draw state and the assembly set-up (whose transform the caller
// points at its own).
DrawState& currentDrawState();
PrimSetup currentPrimSetup();

// The PRIM command: prepares, fetches, assembles and appends to the GL batch.
void drawPrim(u32 argument);

// Appends assembled vertices to the GL batch.
void appendToBatch(const std::vector<BatchVertex>& vertices);

// Forgets the last target, the texture binding, the draw state and the debug switches.
void resetPrimDrawForTesting();

} // namespace kt2rt::gpu

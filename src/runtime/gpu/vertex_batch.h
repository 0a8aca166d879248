#pragma once
// Whole runs of vertices read and transformed in one call: the same results, bit for bit, as
// readMorphedVertex and transformVertex vertex by vertex, but with every per-draw choice (the
// component formats, the lights, the texture mapping) made once for the run and the arithmetic
// done four vertices at a time. Emulation thread only.

#include "psp_recomp.h"
#include "runtime/gpu/vertex_format.h"
#include "runtime/gpu/vertex_transform.h"

namespace kt2rt::gpu {

// Reads count vertices at bytes, format.vertexSize apart (the bytes must hold them all), and
// transforms them with ts, which setupTransform filled for format, into out[0..count).
void transformVertices(const TransformState& ts, const VertexFormat& format, const u8* bytes,
                       u32 count, TransformedVertex* out);

// The same for vertices already decoded (a patch's grid), with hasColor as for transformVertex.
void transformDecodedVertices(const TransformState& ts, const DecodedVertex* in, u32 count,
                              bool hasColor, TransformedVertex* out);

} // namespace kt2rt::gpu

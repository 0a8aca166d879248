// Outcodes of the tested vertices against the six clip planes, ANDed together.

#include "runtime/gpu/bounding_box.h"

#include <algorithm>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/vertex_format.h"
#include "runtime/gpu/vertex_transform.h"

namespace kt2rt::gpu {
namespace {

// One bit for each plane the point lies beyond. With w = 1, x = 2 sets bit 1 (value 2), and a
// point inside all six planes gives 0.
u32 outcode(const float c[4]) {
    const float w = c[3];
    return u32(c[0] < -w) | u32(c[0] > w) << 1 | u32(c[1] < -w) << 2 | u32(c[1] > w) << 3 |
           u32(c[2] < -w) << 4 | u32(c[2] > w) << 5;
}

} // namespace

bool boundingBoxTest(u32 count) {
    const GeState& s = geState();
    VertexFormat format;
    decodeVertexType(s.registers[kCmdVertexType] & 0x00FFFFFF, format);
    if (format.through) return true;
    const u64 size = static_cast<u64>(std::max(format.vertexSize, 1));
    const u64 length = size * count;
    if (clampGuestLength(s.vertexAddress, static_cast<u32>(length)) == 0) return true;
    static std::vector<u8> scratch;
    const u8* bytes = guestBytes(s.vertexAddress, static_cast<u32>(length), scratch);
    if (bytes == nullptr) return true;

    TransformState ts;
    setupTransform(ts, format);
    const float* m = ts.worldViewProj;
    // Starts with all six planes; each vertex keeps only the planes it is also beyond. Codes 1 and
    // 2 (one vertex off the left, one off the right) AND to 0, so the box may cross the view and
    // the loop can stop early.
    u32 mask = 63;
    DecodedVertex v{};
    for (u32 i = 0; i < count; ++i) {
        readMorphedVertex(format, bytes + i * size, v);
        const float* p = v.position;
        float clip[4];
        // Row vector times matrix, with w taken as 1, so elements 12 to 15 are the translation.
        for (int j = 0; j < 4; ++j)
            clip[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
        mask &= outcode(clip);
        if (mask == 0) return true;
    }
    return false;
}

} // namespace kt2rt::gpu

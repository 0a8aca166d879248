#pragma once
// Vertex layouts (the VTYPE register, GE command 0x12) and the reading of vertices and indices
// from guest memory into floats. One morph target of one vertex is laid out as
//
//   weight[weightCount]  uv[2]  colour  normal[3]  position[3]
//
// each present component at the running offset rounded up to its own alignment, the target
// rounded up to the largest alignment among them; a vertex is morphCount targets in a row.
// Multi-byte values are little-endian. Emulation thread only.

#include <vector>

#include "psp_recomp.h"

namespace kt2rt::gpu {

struct VertexFormat {
    u32 vtype = 0;
    s32 vertexSize = 0; // morphCount x stride
    s32 stride = 0;     // one morph target
    s32 morphCount = 1;
    s32 weightFormat = 0;
    s32 weightCount = 0; // 0 without weights
    s32 weightOffset = 0;
    s32 texFormat = 0;
    s32 texOffset = 0;
    s32 colorFormat = 0; // 0 or 4..7
    s32 colorOffset = 0;
    s32 normalFormat = 0;
    s32 normalOffset = 0;
    s32 positionFormat = 0;
    s32 positionOffset = 0;
    bool through = false;
};

struct DecodedVertex {
    float position[3];
    float normal[3];
    float uv[2];
    float color[4]; // red, green, blue, alpha in 0..1
    float weights[8];
};

// VTYPE bits 11-12: 0 none, 1 8-bit, 2 16-bit, 3 32-bit entries (low 16 bits used).
inline int indexFormat(u32 vtype) { return static_cast<int>((vtype >> 11) & 3); }

void decodeVertexType(u32 vtype, VertexFormat& out);

// The format of the current VTYPE register, decoded again only when the register changed.
const VertexFormat& currentVertexFormat();

// One colour of vertex colour format 4..7 (red in the low bits).
void decodeVertexColor(int format, const u8* bytes, float out[4]);

// Reads the one morph target at bytes: the position always, the other components only when
// present (weights: the first weightCount).
void readVertex(const VertexFormat& format, const u8* bytes, DecodedVertex& out);

// Reads a whole vertex and blends its targets with the GE state's morph weights.
void readMorphedVertex(const VertexFormat& format, const u8* bytes, DecodedVertex& out);

// Vertices read component by component, for the transform that works on several at a time: row k
// of a component holds its k-th value for every vertex.
constexpr u32 kVertexColumnLength = 64;
struct VertexColumns {
    alignas(16) float position[3][kVertexColumnLength];
    alignas(16) float normal[3][kVertexColumnLength];
    alignas(16) float uv[2][kVertexColumnLength];
    alignas(16) float color[4][kVertexColumnLength];
    alignas(16) float weights[8][kVertexColumnLength];
};

// Reads n (at most kVertexColumnLength) vertices at bytes, vertexSize apart, with the values
// readMorphedVertex gives: the normal and uv as zeros when absent, the colour rows only when the
// format has a colour, the first weightCount weight rows. Each component of a single-target,
// transformed-mode format is read by one loop made for its format.
void readVertexColumns(const VertexFormat& format, const u8* bytes, u32 n, VertexColumns& out);
// Puts one decoded vertex, all of it, into slot i of the columns.
void spreadVertex(const DecodedVertex& v, u32 i, VertexColumns& out);

// Host bytes of the guest range [address, address + length): the guest memory itself when the
// whole range lies in one region, else the part that does copied into scratch with zeros after
// it. Null when the start lies in no region (or length is 0).
const u8* guestBytes(u32 address, u32 length, std::vector<u8>& scratch);

// count indices at the GE state's index address, which moves past them; with index format 0,
// 0..count - 1 and the address stays. False, with nothing read, when the range is unusable.
bool readIndices(const VertexFormat& format, u32 count, std::vector<u16>& out);

} // namespace kt2rt::gpu

/*
 * Turns the packed vertices of guest memory into floats. decodeVertexType works out where each
 * component lies, and currentVertexFormat keeps its last result so that draws sharing a layout
 * decode it once. A vertex then takes one of two paths: readMorphedVertex sets defaults and blends
 * the targets that readVertex unpacks, while readVertexColumns fills columns straight from memory
 * for plain formats and falls back on the first path for the rest. guestBytes and readIndices
 * supply raw bytes and indices; readIndices moves the index address in the GE state, so the order
 * of its calls matters.
 */
#include "runtime/gpu/vertex_format.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/gpu/ge_state.h"

namespace kt2rt::gpu {
namespace {

// The stored integers are fixed point with 1.0 at 128 or 32768, so a signed byte covers -1 to
// 127/128 and an unsigned one reaches 255/128, just under 2.
constexpr float kN8 = 1.0f / 128.0f;
constexpr float kN16 = 1.0f / 32768.0f;

// Bytes of one weight, the uv pair, the normal and the position by format 0..3; each component's
// alignment is the size of one of its values.
constexpr int kWeightSize[4] = {0, 1, 2, 4};
constexpr int kTexSize[4] = {0, 2, 4, 8};
constexpr int kNormalSize[4] = {0, 3, 6, 12};
// Format 0 still takes three bytes of room in the layout, although the readers give a position of
// zeros for it; the stride depends on this.
constexpr int kPositionSize[4] = {3, 3, 6, 12};
constexpr int kValueAlign[4] = {0, 1, 2, 4};

inline u16 u16At(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
inline s16 s16At(const u8* p) {
    s16 v;
    std::memcpy(&v, p, 2);
    return v;
}
inline float f32At(const u8* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Rounds v up to a multiple of a, so 5 becomes 8 for an alignment of 4. Alignments 0 and 1 leave v
// alone, which also keeps 0 out of the division.
inline int alignUp(int v, int a) { return a > 1 ? (v + a - 1) / a * a : v; }

// Three signed components scaled by format (1 s8, 2 s16, 3 float).
inline void readSigned3(int format, const u8* p, float out[3]) {
    switch (format) {
    case 1:
        for (int i = 0; i < 3; ++i) out[i] = static_cast<s8>(p[i]) * kN8;
        break;
    case 2:
        for (int i = 0; i < 3; ++i) out[i] = s16At(p + 2 * i) * kN16;
        break;
    case 3:
        for (int i = 0; i < 3; ++i) out[i] = f32At(p + 4 * i);
        break;
    default:
        out[0] = out[1] = out[2] = 0.0f;
    }
}

// Cuts a float depth to a whole number in 0..65535, so 12.7 becomes 12. The upper test comes first
// so that the cast to int sees only values it can hold.
inline float throughDepth(float z) {
    if (z >= 65535.0f) return 65535.0f;
    if (z > 0.0f) return static_cast<float>(static_cast<int>(z));
    return 0.0f; // also NaN
}

VertexFormat cachedFormat;
// No masked register value can equal this, since bits 24 to 31 are cleared before the comparison,
// so the first call to currentVertexFormat is sure to decode.
u32 cachedVtype = 0xFFFFFFFF;
std::vector<u8> indexScratch;

} // namespace

void decodeVertexType(u32 vtype, VertexFormat& out) {
    vtype &= 0x00FFFFFF;
    out = VertexFormat{};
    out.vtype = vtype;
    out.texFormat = static_cast<int>(vtype & 3);
    int color = static_cast<int>((vtype >> 2) & 7);
    // Codes 1 to 3 count as no colour: they take no room in the layout and the vertex comes out
    // white.
    out.colorFormat = color >= 4 ? color : 0;
    out.normalFormat = static_cast<int>((vtype >> 5) & 3);
    out.positionFormat = static_cast<int>((vtype >> 7) & 3);
    out.weightFormat = static_cast<int>((vtype >> 9) & 3);
    out.morphCount = static_cast<int>((vtype >> 18) & 7) + 1;
    out.through = ((vtype >> 23) & 1) != 0;

    int offset = 0;
    int maxAlign = 0;
    if (out.weightFormat != 0) {
        out.weightCount = static_cast<int>((vtype >> 14) & 7) + 1;
        offset = kWeightSize[out.weightFormat] * out.weightCount;
        maxAlign = kWeightSize[out.weightFormat];
    }
    // Pads the running offset to the component's alignment, records it and steps past it, so the
    // order of the calls is the order in memory. With 16-bit uv, colour format 7 and a 16-bit
    // position the offsets are 0, 4 and 8, the target ends at 14 and the stride rounds up to 16.
    auto place = [&](int size, int align, s32& field) {
        offset = alignUp(offset, align);
        field = offset;
        offset += size;
        maxAlign = std::max(maxAlign, align);
    };
    if (out.texFormat != 0)
        place(kTexSize[out.texFormat], kValueAlign[out.texFormat], out.texOffset);
    if (out.colorFormat != 0) {
        int size = out.colorFormat == 7 ? 4 : 2;
        place(size, size, out.colorOffset);
    }
    if (out.normalFormat != 0)
        place(kNormalSize[out.normalFormat], kValueAlign[out.normalFormat], out.normalOffset);
    place(kPositionSize[out.positionFormat], std::max(1, kValueAlign[out.positionFormat]),
          out.positionOffset);
    out.stride = alignUp(offset, maxAlign);
    out.vertexSize = out.morphCount * out.stride;
}

// The reference is to one shared copy, whose contents change at the first call after the register
// does. Copy the format to keep it across a register change.
const VertexFormat& currentVertexFormat() {
    u32 vtype = geState().registers[kCmdVertexType] & 0x00FFFFFF;
    if (vtype != cachedVtype) {
        decodeVertexType(vtype, cachedFormat);
        cachedVtype = vtype;
    }
    return cachedFormat;
}

namespace {

// One colour of format F (4..7); any other F gives white.
template <int F>
inline void decodeColor(const u8* p, float out[4]) {
    // Two bytes are read whatever F is, so p must point at readable memory even for the formats
    // that give white.
    const u32 c = u16At(p);
    switch (F) {
    // Each field is divided by its own largest value, so all ones give exactly 1: 0xF800 is (0, 0,
    // 1) with alpha 1.
    case 4:
        out[0] = (c & 0x1F) / 31.0f;
        out[1] = ((c >> 5) & 0x3F) / 63.0f;
        out[2] = (c >> 11) / 31.0f;
        out[3] = 1.0f;
        break;
    case 5:
        out[0] = (c & 0x1F) / 31.0f;
        out[1] = ((c >> 5) & 0x1F) / 31.0f;
        out[2] = ((c >> 10) & 0x1F) / 31.0f;
        out[3] = (c >> 15) ? 1.0f : 0.0f;
        break;
    case 6:
        out[0] = (c & 0xF) / 15.0f;
        out[1] = ((c >> 4) & 0xF) / 15.0f;
        out[2] = ((c >> 8) & 0xF) / 15.0f;
        out[3] = (c >> 12) / 15.0f;
        break;
    case 7:
        for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f;
        break;
    default:
        out[0] = out[1] = out[2] = out[3] = 1.0f;
    }
}

template <int F>
void readColorRows(const u8* p, s32 stride, u32 n, float (*out)[kVertexColumnLength]) {
    for (u32 i = 0; i < n; ++i, p += stride) {
        float c[4];
        decodeColor<F>(p, c);
        for (int k = 0; k < 4; ++k) out[k][i] = c[k];
    }
}

} // namespace

// The colour decoders and column readers by colour format (0..3: none).
using ColorDecoder = void (*)(const u8*, float*);
using ColorRowReader = void (*)(const u8*, s32, u32, float (*)[kVertexColumnLength]);
// The tables turn a format known only at run time into a template instance, so the switch in
// decodeColor is settled at compile time and the column loops need no choice per vertex.
constexpr ColorDecoder kColorDecoders[8] = {decodeColor<0>, decodeColor<0>, decodeColor<0>,
                                            decodeColor<0>, decodeColor<4>, decodeColor<5>,
                                            decodeColor<6>, decodeColor<7>};
constexpr ColorRowReader kColorRowReaders[8] = {
    nullptr,          nullptr,          nullptr,          nullptr,
    readColorRows<4>, readColorRows<5>, readColorRows<6>, readColorRows<7>};

void decodeVertexColor(int format, const u8* p, float out[4]) {
    kColorDecoders[format >= 0 && format < 8 ? format : 0](p, out);
}

void readVertex(const VertexFormat& f, const u8* bytes, DecodedVertex& out) {
    if (f.weightFormat != 0) {
        const u8* w = bytes + f.weightOffset;
        for (int i = 0; i < f.weightCount; ++i) {
            switch (f.weightFormat) {
            case 1:
                out.weights[i] = w[i] * kN8;
                break;
            case 2:
                out.weights[i] = u16At(w + 2 * i) * kN16;
                break;
            default:
                out.weights[i] = f32At(w + 4 * i);
            }
        }
    }
    if (f.texFormat != 0) {
        const u8* t = bytes + f.texOffset;
        switch (f.texFormat) {
        case 1:
            out.uv[0] = t[0] * kN8;
            out.uv[1] = t[1] * kN8;
            break;
        case 2: {
            // Through-mode uv are texel positions and keep their whole values, so a stored 300
            // stays 300.
            float scale = f.through ? 1.0f : kN16;
            out.uv[0] = u16At(t) * scale;
            out.uv[1] = u16At(t + 2) * scale;
            break;
        }
        default:
            out.uv[0] = f32At(t);
            out.uv[1] = f32At(t + 4);
        }
    }
    if (f.colorFormat != 0) decodeVertexColor(f.colorFormat, bytes + f.colorOffset, out.color);
    if (f.normalFormat != 0) readSigned3(f.normalFormat, bytes + f.normalOffset, out.normal);

    const u8* p = bytes + f.positionOffset;
    if (!f.through) {
        readSigned3(f.positionFormat, p, out.position);
    } else if (f.positionFormat == 2) {
        out.position[0] = s16At(p);
        out.position[1] = s16At(p + 2);
        // The depth is unsigned while x and y are signed: the bits 0xFFFF mean -1 in x but 65535
        // here.
        out.position[2] = u16At(p + 4);
    } else if (f.positionFormat == 3) {
        out.position[0] = f32At(p);
        out.position[1] = f32At(p + 4);
        out.position[2] = throughDepth(f32At(p + 8));
    } else {
        out.position[0] = out.position[1] = out.position[2] = 0.0f;
    }
}

void readMorphedVertex(const VertexFormat& f, const u8* bytes, DecodedVertex& out) {
    // readVertex skips absent components, so these defaults must be in place before it runs. With
    // a single target the weights get none, and those past weightCount keep whatever out held.
    std::fill(out.normal, out.normal + 3, 0.0f);
    out.uv[0] = out.uv[1] = 0.0f;
    std::fill(out.color, out.color + 4, 1.0f);
    if (f.morphCount == 1) {
        readVertex(f, bytes, out);
        return;
    }
    const float* w = geState().morphWeights;
    DecodedVertex sum{};
    for (int k = 0; k < f.morphCount; ++k) {
        // Zeroed afresh for each target, so an absent component adds 0 to the sum.
        DecodedVertex t{};
        readVertex(f, bytes + k * f.stride, t);
        for (int i = 0; i < 3; ++i) {
            sum.position[i] += w[k] * t.position[i];
            sum.normal[i] += w[k] * t.normal[i];
        }
        sum.uv[0] += w[k] * t.uv[0];
        sum.uv[1] += w[k] * t.uv[1];
        for (int i = 0; i < 4; ++i) sum.color[i] += w[k] * t.color[i];
        for (int i = 0; i < f.weightCount; ++i) sum.weights[i] += w[k] * t.weights[i];
    }
    // Morph weights need not add up to 1: weights 1 and 0.5 on two white targets give 1.5, cut
    // back to 1. Without a colour the sum is 0, which the next line turns into white.
    for (float& c : sum.color) c = std::clamp(c, 0.0f, 1.0f);
    if (f.colorFormat == 0) std::fill(sum.color, sum.color + 4, 1.0f);
    out = sum;
}

namespace {

// count values per vertex of format 1 (8-bit), 2 (16-bit) or 3 (float), signed or unsigned,
// scaled as readVertex scales them; format 0 fills zeros.
template <bool Signed>
void readRows(int format, int count, const u8* p, s32 stride, u32 n,
              float (*out)[kVertexColumnLength]) {
    switch (format) {
    case 1:
        // Value k of vertex i lands in out[k][i]. The format is chosen outside the loop, so the
        // body is the same for the whole run.
        for (u32 i = 0; i < n; ++i, p += stride)
            for (int k = 0; k < count; ++k)
                out[k][i] = (Signed ? static_cast<s8>(p[k]) : p[k]) * kN8;
        break;
    case 2:
        for (u32 i = 0; i < n; ++i, p += stride)
            for (int k = 0; k < count; ++k)
                out[k][i] = (Signed ? s16At(p + 2 * k) : u16At(p + 2 * k)) * kN16;
        break;
    case 3:
        for (u32 i = 0; i < n; ++i, p += stride)
            for (int k = 0; k < count; ++k) out[k][i] = f32At(p + 4 * k);
        break;
    default:
        for (int k = 0; k < count; ++k) std::fill(out[k], out[k] + n, 0.0f);
    }
}

} // namespace

void spreadVertex(const DecodedVertex& v, u32 i, VertexColumns& out) {
    for (int k = 0; k < 3; ++k) {
        out.position[k][i] = v.position[k];
        out.normal[k][i] = v.normal[k];
    }
    for (int k = 0; k < 2; ++k) out.uv[k][i] = v.uv[k];
    for (int k = 0; k < 4; ++k) out.color[k][i] = v.color[k];
    for (int k = 0; k < 8; ++k) out.weights[k][i] = v.weights[k];
}

void readVertexColumns(const VertexFormat& f, const u8* bytes, u32 n, VertexColumns& out) {
    // The column loops neither blend targets nor know the through-mode scales and depth rules, so
    // these formats go vertex by vertex. v starts zeroed because spreadVertex copies all eight
    // weights, including those the format lacks.
    if (f.morphCount != 1 || f.through) {
        DecodedVertex v{};
        for (u32 i = 0; i < n; ++i) {
            readMorphedVertex(f, bytes + size_t(i) * f.vertexSize, v);
            spreadVertex(v, i, out);
        }
        return;
    }
    const s32 stride = f.vertexSize;
    readRows<false>(f.weightFormat, f.weightCount, bytes + f.weightOffset, stride, n, out.weights);
    readRows<false>(f.texFormat, 2, bytes + f.texOffset, stride, n, out.uv);
    if (f.colorFormat >= 4 && f.colorFormat < 8)
        kColorRowReaders[f.colorFormat](bytes + f.colorOffset, stride, n, out.color);
    readRows<true>(f.normalFormat, 3, bytes + f.normalOffset, stride, n, out.normal);
    readRows<true>(f.positionFormat, 3, bytes + f.positionOffset, stride, n, out.position);
}

const u8* guestBytes(u32 address, u32 length, std::vector<u8>& scratch) {
    u32 inside = clampGuestLength(address, length);
    if (inside == 0) return nullptr;
    if (inside == length) return guestPointer(address);
    // The scratch is zeroed over the whole length before the copy: with 60 of 100 bytes inside,
    // the last 40 read as 0. The result then points into scratch and lasts only until that vector
    // is next changed.
    scratch.assign(length, 0);
    std::memcpy(scratch.data(), guestPointer(address), inside);
    return scratch.data();
}

bool readIndices(const VertexFormat& f, u32 count, std::vector<u16>& out) {
    int format = indexFormat(f.vtype);
    out.resize(count);
    if (format == 0) {
        // Indices are 16-bit, so a count above 65536 wraps round to 0 again.
        for (u32 i = 0; i < count; ++i) out[i] = static_cast<u16>(i);
        return true;
    }
    const u32 entry = format == 1 ? 1 : format == 2 ? 2 : 4;
    GeState& s = geState();
    // Worked out in 64 bits because the product can pass 32: 0x40000000 entries of 4 bytes would
    // otherwise come to 0. A count of 0 with stored indices also fails, as guestBytes gives null
    // for a length of 0.
    const u64 length = u64(count) * entry;
    const u8* p =
        length <= 0xFFFFFFFFu ? guestBytes(s.indexAddress, u32(length), indexScratch) : nullptr;
    if (!p) {
        out.clear();
        return false;
    }
    if (format == 1) {
        for (u32 i = 0; i < count; ++i) out[i] = p[i];
    } else {
        // Steps by the entry size but reads two bytes, which in a little-endian 32-bit entry are
        // the low half.
        for (u32 i = 0; i < count; ++i) out[i] = u16At(p + i * entry);
    }
    // Moves only after a successful read, so a failed call leaves the address where it was.
    s.indexAddress += static_cast<u32>(length);
    return true;
}

} // namespace kt2rt::gpu

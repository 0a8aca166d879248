// The picture queue, the error texts and the NV12 conversion: the part of the H.264 decoder that
// does not depend on the platform decoder.
#include "runtime/media/h264_decoder.h"

#include <algorithm>
#include <cstdio>

namespace kt2rt::media {

// Pictures leave in the order drain queued them. The move avoids copying the pixel bytes; out is
// left untouched when the queue is empty.
bool H264Decoder::popFrame(H264Frame& out) {
    if (frames.empty()) return false;
    out = std::move(frames.front());
    frames.pop_front();
    return true;
}

// A negative libavcodec error arrives cast to u32, so -22 reads 0xffffffea. Text beyond 159
// characters is cut off.
std::string h264ErrorText(const char* operation, u32 code) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed (hr=0x%08lx)", operation,
                  static_cast<unsigned long>(code));
    return text;
}

namespace {

u8 clampByte(s32 v) { return static_cast<u8>(std::clamp(v, 0, 255)); }

// Low byte first, written bytewise so that the destination needs no alignment.
void store16(u8* at, u32 value) {
    at[0] = static_cast<u8>(value);
    at[1] = static_cast<u8>(value >> 8);
}

} // namespace

void convertNv12ToGuest(const H264Frame& picture, u8* dest, s32 destStride, s32 format,
                        s32 maxRows) {
    const s64 stride = picture.stride;
    const s64 height = picture.height;
    // A picture whose buffer is shorter than its size says is not read at all.
    if (!dest || destStride <= 0 || picture.width <= 0 || height <= 0 || stride < picture.width ||
        s64(picture.data.size()) < stride * height + stride * (height / 2))
        return;
    // Columns beyond destStride would spill into the next destination row.
    const s32 columns = std::min(picture.width, destStride);
    const s32 rows = static_cast<s32>(std::min<s64>(height, std::max(maxRows, 0)));
    const size_t pixelBytes = (format >= 0 && format <= 2) ? 2 : 4;
    const u8* luma = picture.data.data();
    const u8* chroma = luma + stride * height;
    for (s32 i = 0; i < rows; ++i) {
        const u8* yRow = luma + i * stride;
        const u8* uvRow = chroma + (i / 2) * stride;
        u8* out = dest + size_t(i) * size_t(destStride) * pixelBytes;
        for (s32 j = 0; j < columns; ++j, out += pixelBytes) {
            // 8.8 fixed point; the constants below fold in the offsets of 16 and 128 plus 128 for
            // rounding. Y 16 with U and V 128 gives 128 >> 8 = 0, and Y 235 gives 65390 >> 8 = 255
            // in all three.
            const s32 c = 298 * yRow[j];
            // Two columns share one U, V pair: columns 4 and 5 both read bytes 4 and 5.
            const s32 u = uvRow[j & ~1];
            const s32 v = uvRow[(j & ~1) + 1];
            const u32 r = clampByte((c + 409 * v - 56992) >> 8);
            const u32 g = clampByte((c - 100 * u - 208 * v + 34784) >> 8);
            const u32 b = clampByte((c + 516 * u - 70688) >> 8);
            // Red sits in the lowest bits, so pure red is 0x001F in format 0. The 16-bit cases
            // must match the test behind pixelBytes, or out would step by the wrong size.
            switch (format) {
            case 0:
                store16(out, (b >> 3) << 11 | (g >> 2) << 5 | (r >> 3));
                break;
            case 1:
                store16(out, 0x8000 | (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3));
                break;
            case 2:
                store16(out, 0xF000 | (b >> 4) << 8 | (g >> 4) << 4 | (r >> 4));
                break;
            default:
                out[0] = static_cast<u8>(r);
                out[1] = static_cast<u8>(g);
                out[2] = static_cast<u8>(b);
                out[3] = 255;
                break;
            }
        }
    }
}

} // namespace kt2rt::media

#include "runtime/gpu/texture_hash.h"

#include <bit>
#include <cstring>

namespace kt2rt::gpu {

// Four lanes of 32 bytes, then words and bytes, then a short avalanche. It is XXH64-like, with
// other lane seeds, no merge rounds and no 4-byte step.
namespace {

constexpr u64 kP1 = 0x9e3779b185ebca87ull;
constexpr u64 kP2 = 0xc2b2ae3d27d4eb4full;
constexpr u64 kP5 = 0x165667b19e3779f9ull;

constexpr u64 rotl(u64 v, int n) { return (v << n) | (v >> (64 - n)); }

// A little-endian word at any alignment; one load on a little-endian host (the compiler does not
// fold the byte loop into one).
u64 read64(const u8* p) {
    if constexpr (std::endian::native == std::endian::little) {
        u64 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        u64 v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
}

u64 lane(u64 acc, u64 word) { return rotl(acc + word * kP2, 31) * kP1; }

} // namespace

u64 hashBytes(const u8* data, u64 length) {
    u64 a = length ^ kP1, b = kP2, c = kP5, d = kP1 + kP2;
    u64 pos = 0;
    for (; pos + 32 <= length; pos += 32) {
        a = lane(a, read64(data + pos));
        b = lane(b, read64(data + pos + 8));
        c = lane(c, read64(data + pos + 16));
        d = lane(d, read64(data + pos + 24));
    }
    u64 h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
    for (; pos + 8 <= length; pos += 8) h = rotl(h ^ (read64(data + pos) * kP2), 27) * kP1 + kP5;
    for (; pos < length; ++pos) h = rotl(h ^ (data[pos] * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    return h;
}

} // namespace kt2rt::gpu

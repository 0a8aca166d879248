// PARAM.SFO := header index[count] keys data
//   header := magic:u32 (0x46535000) version:u32 keyTable:u32 dataTable:u32 count:u32
//   index  := keyOffset:u16 format:u16 length:u32 maxLength:u32 dataOffset:u32
//   keys   := (key NUL)* zero padding to dataTable, a multiple of 4
//   data   := one slot of maxLength bytes per entry, value first, zero after
// All little-endian; key and data offsets are relative to their tables.

#include "runtime/utility/sfo_table.h"

#include <algorithm>

namespace kt2rt::utility {
namespace {

constexpr u32 kMagic = 0x46535000;
constexpr u32 kVersion = 0x101;
constexpr size_t kHeaderSize = 20;
constexpr size_t kIndexEntrySize = 16;
constexpr u64 kMaxKeyTableBytes = 0x10000;

u64 roundUp4(u64 n) { return (n + 3) & ~u64{3}; }

void put16(std::vector<u8>& out, size_t at, u32 v) {
    out[at] = static_cast<u8>(v);
    out[at + 1] = static_cast<u8>(v >> 8);
}
void put32(std::vector<u8>& out, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(v >> (8 * i));
}
u32 get16(const std::vector<u8>& in, size_t at) { return in[at] | (u32{in[at + 1]} << 8); }
u32 get32(const std::vector<u8>& in, size_t at) {
    return in[at] | (u32{in[at + 1]} << 8) | (u32{in[at + 2]} << 16) | (u32{in[at + 3]} << 24);
}

u64 slotSize(const SfoValue& v) { return roundUp4(std::max<u64>(v.maxLength, v.bytes.size())); }

} // namespace

std::vector<u8> writeParamSfo(const SfoTable& table) {
    const size_t count = table.size();
    const u32 keyTable = static_cast<u32>(kHeaderSize + kIndexEntrySize * count);
    u64 keyBytes = 0;
    u64 dataBytes = 0;
    for (const auto& [key, value] : table) {
        keyBytes += key.size() + 1;
        dataBytes += slotSize(value);
    }
    // Key offsets are 16 bits: a larger key table cannot be written.
    if (keyBytes > kMaxKeyTableBytes) return {};
    const u32 dataTable = static_cast<u32>(roundUp4(keyTable + keyBytes));
    std::vector<u8> out(dataTable + dataBytes, 0);
    put32(out, 0, kMagic);
    put32(out, 4, kVersion);
    put32(out, 8, keyTable);
    put32(out, 12, dataTable);
    put32(out, 16, static_cast<u32>(count));
    u32 k = 0;
    u32 d = 0;
    size_t i = 0;
    for (const auto& [key, value] : table) {
        const size_t entry = kHeaderSize + kIndexEntrySize * i++;
        const u32 slot = static_cast<u32>(slotSize(value));
        put16(out, entry, k);
        put16(out, entry + 2, value.format);
        put32(out, entry + 4, static_cast<u32>(value.bytes.size()));
        put32(out, entry + 8, slot);
        put32(out, entry + 12, d);
        std::copy(key.begin(), key.end(), out.begin() + keyTable + k);
        std::copy(value.bytes.begin(), value.bytes.end(), out.begin() + dataTable + d);
        k += static_cast<u32>(key.size() + 1);
        d += slot;
    }
    return out;
}

bool parseParamSfo(const std::vector<u8>& bytes, SfoTable& table) {
    const u64 size = bytes.size();
    if (size < kHeaderSize || get32(bytes, 0) != kMagic) return false;
    const u32 keyTable = get32(bytes, 8);
    const u32 dataTable = get32(bytes, 12);
    const u32 count = get32(bytes, 16);
    // Entries may share or overlap their bytes, and a key without a NUL runs to the end of the
    // file, so a damaged file could ask for far more than its size: what one file may make the
    // table hold is capped at twice its size.
    const u64 budget = 2 * size;
    u64 taken = 0;
    for (u32 i = 0; i < count; ++i) {
        const u64 entry = kHeaderSize + u64{kIndexEntrySize} * i;
        if (entry + kIndexEntrySize > size) return false;
        // The sums wrap at 32 bits as the format's fields do; the bounds are then tested in 64.
        const u32 keyAt = keyTable + get16(bytes, entry);
        const u32 dataAt = dataTable + get32(bytes, entry + 12);
        const u32 length = get32(bytes, entry + 4);
        if (keyAt >= size || u64{dataAt} + length > size) return false;
        const auto keyBegin = bytes.begin() + keyAt;
        const auto keyEnd = std::find(keyBegin, bytes.end(), u8{0});
        taken += static_cast<u64>(keyEnd - keyBegin) + length;
        if (taken > budget) return false;
        SfoValue value;
        value.format = static_cast<u16>(get16(bytes, entry + 2));
        value.bytes.assign(bytes.begin() + dataAt, bytes.begin() + dataAt + length);
        // A damaged entry can reserve up to 4 GB; a slot never reaches past the file it is in,
        // so a rewrite of the table stays the size of the file it was read from.
        value.maxLength = static_cast<u32>(std::min<u64>(get32(bytes, entry + 8), size - dataAt));
        table[std::string(keyBegin, keyEnd)] = std::move(value);
    }
    return true;
}

void setSfoString(SfoTable& table, const std::string& key, const std::string& text, u32 maxLength) {
    const size_t keep = maxLength == 0 ? 0 : std::min<size_t>(text.size(), maxLength - 1);
    SfoValue value{kSfoText, std::vector<u8>(text.begin(), text.begin() + keep), maxLength};
    value.bytes.push_back(0);
    table[key] = std::move(value);
}

void setSfoBinary(SfoTable& table, const std::string& key, const std::vector<u8>& bytes,
                  u32 maxLength) {
    SfoValue value{kSfoBinary, bytes, maxLength};
    value.bytes.resize(maxLength, 0);
    table[key] = std::move(value);
}

void setSfoInteger(SfoTable& table, const std::string& key, u32 value) {
    table[key] = SfoValue{kSfoInteger,
                          {static_cast<u8>(value), static_cast<u8>(value >> 8),
                           static_cast<u8>(value >> 16), static_cast<u8>(value >> 24)},
                          4};
}

std::string getSfoString(const SfoTable& table, const std::string& key) {
    const auto it = table.find(key);
    if (it == table.end()) return {};
    const std::vector<u8>& b = it->second.bytes;
    return std::string(b.begin(), std::find(b.begin(), b.end(), u8{0}));
}

} // namespace kt2rt::utility

// PARAM.SFO (little-endian):
//
//   file   := magic:u32 (0x46535000, "\0PSF") version:u32 key_table:u32 data_table:u32
//             count:u32 entry[count] ...
//   entry  := key_offset:u16 format:u16 length:u32 max_length:u32 data_offset:u32
//   key    := NUL-terminated text at key_table + key_offset
//   value  := format 0x0404: u32 at data_table + data_offset
//             otherwise: length bytes at data_table + data_offset
//
// All offsets are untrusted: sums are taken in 64 bits, so none can wrap past a bounds check,
// and no key or value is read beyond the file.
#include "recompiler/param_sfo.h"

#include "recompiler/iso_image.h"

#include <cstring>

namespace {

constexpr u32 kMagic = 0x46535000;
constexpr u16 kFormatInt = 0x0404;
constexpr u64 kHeaderSize = 20;
constexpr u64 kEntrySize = 16;

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

u16 le16(const u8* p) { return u16(p[0] | p[1] << 8); }

} // namespace

std::string ParamSfo::getString(const std::string& key) const {
    const auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

bool parseParamSfo(const std::vector<u8>& bytes, ParamSfo& out) {
    const u64 size = bytes.size();
    if (size < kHeaderSize || le32(bytes.data()) != kMagic) return false;
    const u64 keyTable = le32(&bytes[8]);
    const u64 dataTable = le32(&bytes[12]);
    const u64 count = le32(&bytes[16]);

    for (u64 i = 0; i < count; ++i) {
        if (kHeaderSize + kEntrySize * (i + 1) > size) return false;
        const u8* entry = &bytes[kHeaderSize + kEntrySize * i];
        const u64 keyPos = keyTable + le16(entry);
        const u16 format = le16(entry + 2);
        const u64 length = le32(entry + 4);
        const u64 dataPos = dataTable + le32(entry + 12);
        if (keyPos >= size || dataPos + length > size) return false;

        // The key must end inside the file.
        const void* nul = std::memchr(&bytes[keyPos], 0, size - keyPos);
        if (!nul) return false;
        const std::string key(reinterpret_cast<const char*>(&bytes[keyPos]),
                              static_cast<const u8*>(nul) - &bytes[keyPos]);

        if (format == kFormatInt) {
            if (dataPos + 4 > size) return false; // four bytes, whatever the length says
            out.ints[key] = le32(&bytes[dataPos]);
        } else {
            std::string value(reinterpret_cast<const char*>(bytes.data() + dataPos), length);
            while (!value.empty() && value.back() == '\0') value.pop_back();
            out.strings[key] = std::move(value);
        }
    }
    return true;
}

bool readParamSfo(const IsoImage& image, ParamSfo& out) {
    std::vector<u8> bytes;
    return image.readFile("PSP_GAME/PARAM.SFO", bytes) && parseParamSfo(bytes, out);
}

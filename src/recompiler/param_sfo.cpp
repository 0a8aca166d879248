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

constexpr std::uint32_t kMagic = 0x46535000;
constexpr std::uint16_t kFormatInt = 0x0404;
constexpr std::uint64_t kHeaderSize = 20;
constexpr std::uint64_t kEntrySize = 16;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::string ParamSfo::getString(const std::string& key) const {
    const auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

bool parseParamSfo(const std::vector<std::uint8_t>& bytes, ParamSfo& out) {
    const std::uint64_t size = bytes.size();
    if (size < kHeaderSize || le32(bytes.data()) != kMagic) return false;
    const std::uint64_t keyTable = le32(&bytes[8]);
    const std::uint64_t dataTable = le32(&bytes[12]);
    const std::uint64_t count = le32(&bytes[16]);

    for (std::uint64_t i = 0; i < count; ++i) {
        if (kHeaderSize + kEntrySize * (i + 1) > size) return false;
        const std::uint8_t* entry = &bytes[kHeaderSize + kEntrySize * i];
        const std::uint64_t keyPos = keyTable + le16(entry);
        const std::uint16_t format = le16(entry + 2);
        const std::uint64_t length = le32(entry + 4);
        const std::uint64_t dataPos = dataTable + le32(entry + 12);
        if (keyPos >= size || dataPos + length > size) return false;

        // The key must end inside the file.
        const void* nul = std::memchr(&bytes[keyPos], 0, size - keyPos);
        if (!nul) return false;
        const std::string key(reinterpret_cast<const char*>(&bytes[keyPos]),
                              static_cast<const std::uint8_t*>(nul) - &bytes[keyPos]);

        if (format == kFormatInt) {
            if (dataPos + 4 > size) return false;  // four bytes, whatever the length says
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
    std::vector<std::uint8_t> bytes;
    return image.readFile("PSP_GAME/PARAM.SFO", bytes) && parseParamSfo(bytes, out);
}

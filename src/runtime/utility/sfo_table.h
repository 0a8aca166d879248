#pragma once
// The PARAM.SFO of a save folder, held in memory as a table: read from a folder, changed key by
// key and written whole, so a rewrite keeps every key it does not set with its format and reserved
// length. Byte buffers only; the folder's files are save_storage's. Stateless.

#include <map>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

inline constexpr u16 kSfoBinary = 0x0004;
inline constexpr u16 kSfoText = 0x0204;    // UTF-8 ending in one NUL byte (part of bytes)
inline constexpr u16 kSfoInteger = 0x0404; // four little-endian bytes

struct SfoValue {
    u16 format = kSfoBinary;
    std::vector<u8> bytes;
    u32 maxLength = 0; // bytes reserved for the value in the file

    bool operator==(const SfoValue&) const = default;
};

// Ordered by key bytes (std::string compares as unsigned chars), which is the index order of every
// file written.
using SfoTable = std::map<std::string, SfoValue>;

// The complete file image; empty (no file has fewer than 20 bytes) when the keys take more than
// the 64 KiB that 16-bit key offsets reach.
std::vector<u8> writeParamSfo(const SfoTable& table);

// Adds the file's entries to table, replacing equal keys. False for a short or foreign file (table
// untouched) and for a damaged entry (the entries before it stay). Keys and values together never
// take more than twice the file's size: a file that asks for more is damaged.
bool parseParamSfo(const std::vector<u8>& bytes, SfoTable& table);

// A text cut to maxLength - 1 bytes, stored with its NUL.
void setSfoString(SfoTable& table, const std::string& key, const std::string& text, u32 maxLength);
// Bytes cut or zero-padded to exactly maxLength.
void setSfoBinary(SfoTable& table, const std::string& key, const std::vector<u8>& bytes,
                  u32 maxLength);
void setSfoInteger(SfoTable& table, const std::string& key, u32 value);
// The value's bytes up to its first NUL; "" for a missing key. Any format.
std::string getSfoString(const SfoTable& table, const std::string& key);

} // namespace kt2rt::utility

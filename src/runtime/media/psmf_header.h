// The PSMF movie header: the fields the movie library needs from the front of a PSMF file.
//
//   header  := "PSMF" version:char[4] dataOffset:be32 dataSize:be32 ...
//              @84 firstPts:be48 lastPts:be48 ... @128 count:be16 entry[count]
//   entry   := streamId:u8 privateStreamId:u8 ... @12 width/16:u8 height/16:u8 ...  (16 bytes)
//
// Fields past the end of the buffer stay cleared; entries are read only while they lie wholly
// inside it.
#pragma once

#include <cstddef>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::media {

inline constexpr u32 kPsmfMagic = 0x464D5350; // "PSMF" read little-endian

struct PsmfHeader {
    u32 magic = 0;         // bytes 0..3 little-endian
    u32 version = 0;       // bytes 4..7 little-endian
    s32 versionIndex = -1; // 0..3 for "0012".."0015", -1 otherwise
    u32 dataOffset = 0;
    u32 dataSize = 0;
    s64 firstPts = 0;
    s64 lastPts = 0;
    s32 width = 0; // of the first video stream
    s32 height = 0;
    std::vector<u32> streamIds; // per entry: stream id | private stream id << 8
};

// Fills out from the first length bytes of buffer. True when the fixed 16-byte part is there and
// the magic is "PSMF"; out holds whatever could be read either way.
bool parsePsmfHeader(const u8* buffer, std::size_t length, PsmfHeader& out);

} // namespace kt2rt::media

// Writes tiny H.264 Annex-B streams for tests: baseline profile, CAVLC, every picture an IDR
// slice of I_PCM macroblocks, so each decoded sample is exactly the sample written. The coded
// size is the visible size rounded up to whole macroblocks (or taller on request), with frame cropping for the rest.
//
//   stream  := { 00 00 00 01 nal }
//   nal     := header:u8 rbsp with emulation-prevention bytes
//   picture := SPS PPS IDR-slice (headers repeat, so any picture decodes on its own)
#pragma once

#include <cstdint>
#include <vector>

namespace kt3test {

// A planar 4:2:0 picture: width x height luma samples, then (width / 2) x (height / 2) U and V.
struct YuvPicture {
    int width = 0; // even
    int height = 0;
    std::vector<std::uint8_t> y, u, v;

    YuvPicture(int w, int h, std::uint8_t yValue = 16, std::uint8_t uValue = 128,
               std::uint8_t vValue = 128);
};

// One access unit holding the whole picture (headers included); idrPicId tells consecutive
// pictures apart. codedHeight (a multiple of 16, 0 = the least that holds the picture) adds rows
// below the picture that cropping hides, as encoders that align to 32 rows do.
std::vector<std::uint8_t> makeH264Picture(const YuvPicture& picture, unsigned idrPicId = 0,
                                          int codedHeight = 0);

} // namespace kt3test

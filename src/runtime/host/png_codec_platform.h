#pragma once
// What png_codec.cpp needs of the platform's image library, behind the checks of outside input it
// makes for every platform.

#include "runtime/host/png_codec.h"

namespace kt2rt::host {

// Whether the system's decoder also reads other image formats than PNG (and so judges a file
// without a PNG header itself).
extern const bool kSystemDecoderReadsOtherImages;

// Decodes a file whose PNG header, if it has one, was found acceptable; sides outside 1..maxSide
// are refused here for images of other formats.
bool decodeImage(const u8* data, std::size_t size, int maxSide, std::vector<u8>& rgba, int& width,
                 int& height, PngProblem* problem);

inline bool pngRefused(PngProblem* problem, PngProblem why) {
    if (problem != nullptr) *problem = why;
    return false;
}

} // namespace kt2rt::host

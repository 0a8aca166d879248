#pragma once
// PNG in memory, for both deliverables: the runtime encodes frame, texture and self-test images and
// decodes save icons and the window icon; the launcher's image files are built on it. libpng on
// Linux, the Windows Imaging Component on Windows. Stateless; any thread.

#include <cstddef>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::host {

// Encodes width x height pixels (4 bytes each: red, green, blue, alpha; rows top to bottom) as
// one 8-bit RGBA PNG in memory; png receives exactly its bytes. False, with png untouched, when
// the size is not positive or encoding fails.
bool encodePng(const u8* rgba, int width, int height, std::vector<u8>& png);

// Why decodePng refused a file.
enum class PngProblem {
    Unavailable, // the system's decoder could not be started (Windows)
    Undecodable, // not an image this decoder reads, or damaged
    BadSize,     // a side outside 1..maxSide
};

// Decodes a PNG file (on Windows, the first frame of any image the Imaging Component reads) to the
// same layout. False, with the outputs untouched and the reason in problem when given, for
// anything else, a damaged file, or a size outside 1..maxSide in either direction. The file is
// outside input: its header is checked (a PNG's also against what its file can hold) before the
// pixels are allocated.
bool decodePng(const u8* data, std::size_t size, int maxSide, std::vector<u8>& rgba, int& width,
               int& height, PngProblem* problem = nullptr);

} // namespace kt2rt::host

#pragma once
// Save icons: the PNG files a save carries, decoded to 8-bit RGBA for the dialogs. A save's icon is
// outside input; nothing its header says is allocated before it is bounded. Stateless.

#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

// Largest icon width and height that is decoded.
inline constexpr int kMaxIconSide = 4096;

// Decodes a PNG file to 8-bit RGBA; false for anything that is not a PNG, is damaged, or is
// outside 1..kMaxIconSide in either direction (checked before the pixels are allocated).
bool decodeIconPng(const std::vector<u8>& png, std::vector<u8>& rgba, int& width, int& height);

} // namespace kt2rt::utility

// Icon files (.ico) for the game executable: one PNG image per size, all in one file.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>

#include "launcher/rgba_image.h"

namespace kt2l {

// The sizes of the game's icon, largest first.
inline constexpr std::array<int, 5> iconSizes{256, 64, 48, 32, 16};

// Fits the source into each size (small sizes without a margin) and writes the icon file as a
// whole, replacing it. Errors: "PNG encoding failed", "could not write the icon file".
bool writeIco(const RgbaImage& source, std::span<const int> sizes,
              const std::filesystem::path& path, std::string* error = nullptr);

} // namespace kt2l

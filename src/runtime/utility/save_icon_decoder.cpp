/*
 * Passes a save's PNG bytes to the host decoder together with the largest side allowed.
 */
#include "runtime/utility/save_icon_decoder.h"

#include "runtime/host/png_codec.h"

namespace kt2rt::utility {

bool decodeIconPng(const std::vector<u8>& png, std::vector<u8>& rgba, int& width, int& height) {
    return host::decodePng(png.data(), png.size(), kMaxIconSide, rgba, width, height);
}

} // namespace kt2rt::utility

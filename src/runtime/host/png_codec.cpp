/*
 * Judges outside image bytes before the platform decoder sees them. Arguments are checked first,
 * then the header, and decodeImage runs only if neither gives a reason to refuse.
 */
#include "runtime/host/png_codec.h"

#include "runtime/host/png_codec_platform.h"
#include "runtime/host/png_header.h"

namespace kt2rt::host {

bool decodePng(const u8* data, std::size_t size, int maxSide, std::vector<u8>& rgba, int& width,
               int& height, PngProblem* problem) {
    if (data == nullptr || size == 0 || maxSide < 1)
        return pngRefused(problem, PngProblem::Undecodable);
    switch (checkPngHeaderSize(data, size, u32(maxSide))) {
    case PngHeaderSize::Acceptable:
        break;
    case PngHeaderSize::Unknown:
        // With no PNG header to go by, the file passes only where the system's decoder judges
        // other formats; decodeImage must then check the sides itself.
        if (!kSystemDecoderReadsOtherImages) return pngRefused(problem, PngProblem::Undecodable);
        break;
    case PngHeaderSize::TooLarge:
        return pngRefused(problem, PngProblem::BadSize);
    case PngHeaderSize::Damaged:
    case PngHeaderSize::EmptySide:
    case PngHeaderSize::MoreThanTheFileHolds:
        return pngRefused(problem, PngProblem::Undecodable);
    }
    return decodeImage(data, size, maxSide, rgba, width, height, problem);
}

} // namespace kt2rt::host

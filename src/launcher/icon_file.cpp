// The icon file, all numbers little-endian:
//   header    := reserved:u16 = 0, type:u16 = 1, count:u16
//   entry[count] := width:u8 (0 for 256 and up), height:u8, colours:u8 = 0, reserved:u8 = 0,
//                   planes:u16 = 1, bits:u16 = 32, length:u32, offset:u32
//   images    := the PNG files in entry order, back to back from offset 6 + 16 x count
#include "launcher/icon_file.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "launcher/launcher_utils.h"
#include "launcher/png_codec.h"

namespace kt2l {

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Callers return the result directly, so one statement both reports and fails; a null error only
// drops the text.
bool fail(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
    return false;
}

} // namespace

// Each picture is encoded before the first byte of the file is laid out, because an entry needs
// the length of its PNG and those before it. The file is built in memory and written last, so a
// failure before that leaves an existing icon file as it was.
bool writeIco(const RgbaImage& source, std::span<const int> sizes,
              const std::filesystem::path& path, std::string* error) {
    constexpr const char* kEncodingFailed = "PNG encoding failed";
    // The count field has 16 bits, so a list of more than 65535 sizes is refused, as is an empty
    // one.
    if (sizes.empty() || sizes.size() > std::numeric_limits<std::uint16_t>::max())
        return fail(error, kEncodingFailed);
    std::vector<std::vector<std::uint8_t>> images;
    for (int side : sizes) {
        std::vector<std::uint8_t> png;
        // Of the game's sizes, 256, 64 and 48 pass 0.03 as the margin, while 32 and 16 pass none.
        if (!encodePng(fitSquare(source, side, side > 32 ? 0.03 : 0.0), png))
            return fail(error, kEncodingFailed);
        images.push_back(std::move(png));
    }

    std::vector<std::uint8_t> file;
    put16(file, 0);
    put16(file, 1);
    put16(file, static_cast<unsigned>(sizes.size()));
    // With five sizes the first PNG starts at 6 + 16 x 5 = 86. The sum is kept in 64 bits so that
    // it cannot wrap before the check against the 32-bit fields.
    std::uint64_t offset = 6 + 16 * static_cast<std::uint64_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto dimension = static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]);
        file.push_back(dimension);
        file.push_back(dimension);
        file.push_back(0);
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        if (offset + images[i].size() > std::numeric_limits<std::uint32_t>::max())
            return fail(error, kEncodingFailed);
        put32(file, static_cast<std::uint32_t>(images[i].size()));
        put32(file, static_cast<std::uint32_t>(offset));
        offset += images[i].size();
    }
    for (const auto& png : images) file.insert(file.end(), png.begin(), png.end());

    if (!writeFileBytes(path, file.data(), file.size()))
        return fail(error, "could not write the icon file");
    return true;
}

} // namespace kt2l

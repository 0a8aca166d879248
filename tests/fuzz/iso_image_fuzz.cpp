// IsoImage::open on arbitrary images, then lookups and reads. The input is the image from the
// primary volume descriptor on (sector 16): the system area before it is zero, and mutations are
// not spent on it.
#include "recompiler/iso_image.h"
#include "recompiler/param_sfo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Chosen once in LLVMFuzzerInitialize; each input then rewrites and removes the same file.
std::filesystem::path imagePath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ec;
    // Shared memory, where there is any, keeps the write of a whole image per input off the disk.
    // With ec passed, a failed lookup gives false instead of throwing.
    std::filesystem::path dir = "/dev/shm";
    if (!std::filesystem::is_directory(dir, ec)) dir = std::filesystem::temp_directory_path();
    // The random part keeps fuzzer processes running side by side from overwriting each other's
    // image.
    imagePath = dir / ("kt3-iso-fuzz-" + std::to_string(std::random_device{}()) + ".iso");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        static const std::vector<char> systemArea(16 * IsoImage::kSectorSize, 0);
        // The enclosing block closes the stream, so all bytes are flushed before open reads the
        // file.
        std::ofstream out(imagePath, std::ios::binary | std::ios::trunc);
        out.write(systemArea.data(), std::streamsize(systemArea.size()));
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    IsoImage image;
    std::string error;
    if (image.open(imagePath, &error)) {
        // Lookups in odd spellings too: lower case with backslashes, doubled slashes, a trailing
        // dot, directories, the empty path.
        static const char* const kPaths[] = {
            "PSP_GAME/PARAM.SFO",
            "psp_game\\sysdir\\eboot.bin",
            "//PSP_GAME/SYSDIR/EBOOT.OLD",
            "PSP_GAME/ICON0.PNG",
            "PSP_GAME",
            "README.",
            "A",
            "A/B",
            "A/B/C",
            "",
            "/",
        };
        std::vector<std::uint8_t> bytes;
        for (const char* path : kPaths) {
            if (const IsoEntry* entry = image.find(path)) {
                image.readFile(entry->path, bytes);
                std::uint8_t head[16];
                // Widened first, since sector 0x200000 times 2048 bytes already overflows 32 bits.
                image.readAt(std::uint64_t(entry->lba) * IsoImage::kSectorSize, head, sizeof head);
            }
        }
        ParamSfo sfo;
        readParamSfo(image, sfo);
        std::uint8_t last;
        image.readAt(image.imageSize() - 1, &last, 1);
    }
    std::filesystem::remove(imagePath);
    return 0;
}

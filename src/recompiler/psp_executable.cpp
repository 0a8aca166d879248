// A module file is one of:
//   "~SCE" u32 headerLength ... (headerLength bytes in all)  then one of the forms below
//   0x7F "ELF" ...                                            a plain ELF
//   "~PSP" ...                                                an encrypted executable
#include "recompiler/psp_executable.h"

#include <cstring>

namespace {

// The array type of five takes four characters plus their NUL; only the four are compared, and
// shorter data never matches.
bool startsWith(const u8* data, size_t size, const char (&magic)[5]) {
    return size >= 4 && std::memcmp(data, magic, 4) == 0;
}

// Indexed by the value of ExeStatus, so the order here must follow the enumeration.
constexpr const char* kStatusTexts[] = {
    "ok",
    "not encrypted",
    "the executable is encrypted; this project only builds from the decrypted executable on "
    "discs with the English fan-translation patch applied (SYSDIR/EBOOT.OLD)",
    "not a PSP executable",
};

} // namespace

ExeStatus extractElf(const std::vector<u8>& file, std::vector<u8>& elf) {
    const u8* data = file.data();
    size_t size = file.size();
    if (size >= 64 && startsWith(data, size, "~SCE")) {
        u32 headerLength =
            u32(data[4]) | u32(data[5]) << 8 | u32(data[6]) << 16 | u32(data[7]) << 24;
        // Keeps the subtraction below from wrapping and leaves at least one byte: in a 100-byte
        // file, 99 passes and 100 is refused.
        if (headerLength >= size) return ExeStatus::NotPspExecutable;
        data += headerLength;
        size -= headerLength;
    }
    // The literal is split because \x would otherwise take the E as a further hex digit.
    if (startsWith(data, size,
                   "\x7F"
                   "ELF")) {
        // The only write to elf; every other result leaves the caller's bytes as they were.
        elf.assign(data, data + size);
        return ExeStatus::NotEncrypted;
    }
    if (startsWith(data, size, "~PSP")) return ExeStatus::Encrypted;
    return ExeStatus::NotPspExecutable;
}

const char* exeStatusText(ExeStatus status) {
    // Unsigned, so a negative value becomes a huge index and one comparison covers both ends.
    auto index = static_cast<unsigned>(status);
    if (index >= std::size(kStatusTexts)) return "?";
    return kStatusTexts[index];
}

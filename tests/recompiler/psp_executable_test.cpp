/*
 * Checks how extractElf sorts raw file bytes into statuses by their leading magic, and which text
 * each status has. The inputs are put together from short byte strings and synthetic ~SCE headers.
 * Each case compares both the status and the output buffer: a plain ELF comes back whole, one
 * behind a ~SCE header comes back without that header, and the other forms leave the buffer empty.
 */
#include "recompiler/psp_executable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The stated length and the real size are separate arguments so that a header can disagree with
// itself. The length is little-endian at offset 4, so 80 is stored as 50 00 00 00. size must be at
// least 8 for these writes to stay inside the vector.
std::vector<uint8_t> sceHeader(uint32_t length, size_t size) {
    std::vector<uint8_t> h(size, 0xEE);
    h[0] = '~', h[1] = 'S', h[2] = 'C', h[3] = 'E';
    for (int i = 0; i < 4; ++i) h[4 + i] = uint8_t(length >> (8 * i));
    return h;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ExtractElf, ClassifiesEveryForm) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    const std::vector<uint8_t> elf = bytes(std::string("\x7F"
                                                       "ELF") +
                                           "rest of an elf");
    const std::vector<uint8_t> none;
    // The 64 and 80 byte headers together show that the stated length, not a fixed size, decides
    // where the ELF starts.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        ExeStatus status;
        std::vector<uint8_t> out;
        // clang-format off
    } cases[] = {
        {"plain ELF", elf, ExeStatus::NotEncrypted, elf},
        {"bare magic", bytes("\x7F" "ELF"), ExeStatus::NotEncrypted, bytes("\x7F" "ELF")},
        {"~SCE header of 64 bytes", join(sceHeader(64, 64), elf), ExeStatus::NotEncrypted, elf},
        {"~SCE header of 80 bytes", join(sceHeader(80, 80), elf), ExeStatus::NotEncrypted, elf},
        {"~SCE then ~PSP", join(sceHeader(64, 64), bytes("~PSPxxxx")), ExeStatus::Encrypted, none},
        {"~SCE length = file size", join(sceHeader(72, 64), elf), ExeStatus::NotPspExecutable, none},
        {"~SCE length past file", join(sceHeader(0xFFFFFFFF, 64), elf),
         ExeStatus::NotPspExecutable, none},
        {"~SCE length 0", join(sceHeader(0, 64), elf), ExeStatus::NotPspExecutable, none},
        // Shorter than 64 bytes, "~SCE" is not a header.
        {"short ~SCE", bytes("~SCE\x04\0\0\0\x7F" "ELF"), ExeStatus::NotPspExecutable, none},
        {"~PSP", bytes("~PSP encrypted"), ExeStatus::Encrypted, none},
        {"short ELF magic", bytes("\x7F" "EL"), ExeStatus::NotPspExecutable, none},
        {"other", bytes("MZ\x90\0"), ExeStatus::NotPspExecutable, none},
        {"empty", none, ExeStatus::NotPspExecutable, none},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(extractElf(c.file, out), c.status) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST(ExtractElf, StatusTexts) {
    EXPECT_STREQ(exeStatusText(ExeStatus::Ok), "ok");
    EXPECT_STREQ(exeStatusText(ExeStatus::NotEncrypted), "not encrypted");
    EXPECT_STREQ(exeStatusText(ExeStatus::Encrypted),
                 "the executable is encrypted; this project only builds from the decrypted "
                 "executable on discs with the English fan-translation patch applied "
                 "(SYSDIR/EBOOT.OLD)");
    EXPECT_STREQ(exeStatusText(ExeStatus::NotPspExecutable), "not a PSP executable");
    // Values outside the named statuses still give a printable text.
    EXPECT_STREQ(exeStatusText(static_cast<ExeStatus>(4)), "?");
    EXPECT_STREQ(exeStatusText(static_cast<ExeStatus>(-1)), "?");
}

} // namespace

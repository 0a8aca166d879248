// Proves that the MIPS test toolchain (clang-14, ld.lld-14, llvm-objcopy-14) is installed: a few
// instructions are assembled and linked for little-endian MIPS and their bytes checked.
// Not built for Windows: it runs the Linux build's MIPS tools, which the Windows build takes its
// guest programs from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TEST(Dependencies, MipsToolchainAssemblesAndLinks) {
    fs::path dir =
        fs::temp_directory_path() /
        ("kt3-mips-smoke-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
    {
        std::ofstream s(dir / "t.s");
        s << ".set noreorder\n.globl _start\n_start:\n"
             "  lui $a0, 0x1234\n  ori $a0, $a0, 0x5678\n  jr $ra\n  addiu $v0, $zero, 7\n";
    }
    std::string d = dir.string();
    std::string cmd =
        "clang-14 --target=mipsel-unknown-elf -march=mips32r2 -c '" + d + "/t.s' -o '" + d +
        "/t.o' && ld.lld-14 -m elf32ltsmip -Ttext=0x08804000 -e _start '" + d + "/t.o' -o '" + d +
        "/t.elf' && llvm-objcopy-14 -O binary --only-section=.text '" + d + "/t.elf' '" + d +
        "/t.bin'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir / "t.bin", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // clang-format off
    const std::vector<unsigned char> expected = {
        0x34, 0x12, 0x04, 0x3c,  // lui a0, 0x1234
        0x78, 0x56, 0x84, 0x34,  // ori a0, a0, 0x5678
        0x08, 0x00, 0xe0, 0x03,  // jr ra
        0x07, 0x00, 0x02, 0x24,  // addiu v0, zero, 7
    };
    // clang-format on
    EXPECT_EQ(bytes, expected);
    fs::remove_all(dir);
}

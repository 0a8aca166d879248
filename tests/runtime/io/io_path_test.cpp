#include "runtime/io/io_path.h"

#include <gtest/gtest.h>

#include "runtime/io/io_testing.h"

namespace {

using kt2rt::io::IoPath;

struct PathCase {
    const char* currentDir;
    const char* guestPath;
    const char* device;
    const char* path;
};

TEST(NormalizePath, DevicesAliasesComponentsAndRelativePaths) {
    const PathCase cases[] = {
        {"disc0:/PSP_GAME/USRDIR", "umd0:/PSP_GAME/../PSP_GAME/./SYSDIR\\EBOOT.BIN", "DISC0",
         "PSP_GAME/SYSDIR/EBOOT.BIN"},
        {"disc0:/PSP_GAME/USRDIR", "data/file.bin", "DISC0", "PSP_GAME/USRDIR/data/file.bin"},
        {"disc0:/PSP_GAME/USRDIR", "../SYSDIR/x", "DISC0", "PSP_GAME/SYSDIR/x"},
        {"ms0:/PSP/SAVEDATA", "GAME00\\data.bin", "MS0", "PSP/SAVEDATA/GAME00/data.bin"},
        {"disc0:/PSP_GAME/USRDIR", "umd1:/a", "DISC0", "a"},
        {"disc0:/PSP_GAME/USRDIR", "UMD:/a", "DISC0", "a"},
        {"disc0:/PSP_GAME/USRDIR", "isofs:/a", "DISC0", "a"},
        {"disc0:/PSP_GAME/USRDIR", "fatms0:/PSP", "MS0", "PSP"},
        {"disc0:/PSP_GAME/USRDIR", "Host0:/x/", "HOST0", "x"},
        {"disc0:/PSP_GAME/USRDIR", "flash0:/kd/x.prx", "FLASH0", "kd/x.prx"},
        {"disc0:/PSP_GAME/USRDIR", "disc0:", "DISC0", ""},
        {"disc0:/PSP_GAME/USRDIR", "disc0:/", "DISC0", ""},
        {"disc0:/PSP_GAME/USRDIR", "ms0://a//b/./", "MS0", "a/b"},
        // Case is kept in the path, only the device is upper-cased.
        {"disc0:/PSP_GAME/USRDIR", "ms0:/Psp/SaveData", "MS0", "Psp/SaveData"},
        // ".." stops at the device root, however often it is repeated.
        {"disc0:/PSP_GAME/USRDIR", "ms0:/../../etc/passwd", "MS0", "etc/passwd"},
        {"ms0:/PSP", "../../../../x", "MS0", "x"},
        {"disc0:/PSP_GAME/USRDIR", "ms0:/a/../../..", "MS0", ""},
        // Only the first colon separates the device.
        {"disc0:/PSP_GAME/USRDIR", "ms0:/C:/x", "MS0", "C:/x"},
        // A current directory without a device leaves the path without one.
        {"nowhere", "x", "", ""},
    };
    for (const PathCase& c : cases) {
        kt2rt::io::setCurrentDir(c.currentDir);
        const IoPath p = kt2rt::io::normalizePath(c.guestPath);
        EXPECT_EQ(p.device, c.device) << c.guestPath;
        EXPECT_EQ(p.path, c.path) << c.guestPath;
    }
    kt2rt::io::resetIoForTesting();
}

TEST(NormalizePath, TheCurrentDirectoryIsStoredAsGiven) {
    EXPECT_EQ(kt2rt::io::currentDir(), "disc0:/PSP_GAME/USRDIR");
    kt2rt::io::setCurrentDir("ms0:/PSP//SAVEDATA/../");
    EXPECT_EQ(kt2rt::io::currentDir(), "ms0:/PSP//SAVEDATA/../");
    EXPECT_EQ(kt2rt::io::normalizePath("a").path, "PSP/a");
    kt2rt::io::resetIoForTesting();
}

TEST(ParseLbnPath, SectorRangesInAnyCaseAndBase) {
    struct Case {
        const char* path;
        bool ok;
        u64 lbn;
        u64 size;
    };
    const Case cases[] = {
        {"sce_lbn0x10_size0x800", true, 0x10, 0x800},
        {"SCE_LBN0X10_SIZE0X800", true, 0x10, 0x800},
        {"Sce_Lbn0x10_Size0x800", true, 0x10, 0x800},
        {"sce_lbn16_size2048", true, 16, 2048},
        {"sce_lbn020_size010", true, 16, 8}, // a leading zero is octal
        {"PSP_GAME/sce_lbn0x20_size0x1000", true, 0x20, 0x1000},
        {"sce_lbn0x10g_size12xyz", true, 0x10, 12}, // conversion stops at the first bad char
        {"sce_lbn_size", true, 0, 0},
        {"sce_lbn0x10", false, 0, 0},
        {"lbn0x10_size0x800", false, 0, 0},
        {"_size0x10sce_lbn1", false, 0, 0}, // "_size" must come after "sce_lbn"
        // Numbers too large for 64 bits saturate instead of wrapping to small ones.
        {"sce_lbn0x10000000000000010_size1", true, ~u64{0}, 1},
    };
    for (const Case& c : cases) {
        u64 lbn = 99, size = 99;
        EXPECT_EQ(kt2rt::io::parseLbnPath(c.path, &lbn, &size), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(lbn, c.lbn) << c.path;
            EXPECT_EQ(size, c.size) << c.path;
        }
    }
}

} // namespace

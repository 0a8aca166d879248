/*
 * Checks that an atomic write either replaces the whole file or fails and leaves the folder as it
 * was. Each test works in a temporary folder and afterwards inspects contents, permissions, links
 * and the number of entries.
 */
#include "runtime/host/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kt3test::readFileBytes;
using kt3test::writeFileBytes;

TEST(AtomicFile, ReplacesTheFileAndKeepsItsPermissions) {
    for (FileSync sync : {FileSync::Durable, FileSync::Rebuildable}) {
        kt3test::TempDir dir;
        const fs::path path = dir / "launcher.ini";
        // The longer old text would leave a tail behind if the new bytes were written over it
        // without truncation.
        writeFileBytes(path, "old contents that are longer than the new ones\r\n");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        std::string error;
        ASSERT_TRUE(writeFileAtomically(path, "new\r\n", &error, sync)) << error;
        EXPECT_EQ(readFileBytes(path), "new\r\n");
#if !defined(_WIN32) // POSIX mode bits; Windows files have none (only a read-only attribute)
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
        // A single entry means that no temporary file is left beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
    }
}

TEST(AtomicFile, WritesThroughASymbolicLink) {
    kt3test::TempDir dir;
    fs::create_directory(dir / "real");
    writeFileBytes(dir / "real" / "kt3recomp.ini", "old");
    if (!kt3test::makeSymlink(dir / "real" / "kt3recomp.ini", dir / "kt3recomp.ini")) {
        GTEST_SKIP() << "the host makes no symbolic links (wine has none)";
    }
    ASSERT_TRUE(writeFileAtomically(dir / "kt3recomp.ini", "new"));
    // Replacing the link itself would also make the new text readable here, so both the link and
    // its target are checked.
    EXPECT_TRUE(fs::is_symlink(dir / "kt3recomp.ini"));
    EXPECT_EQ(readFileBytes(dir / "real" / "kt3recomp.ini"), "new");
}

TEST(AtomicFile, FailsWithoutTouchingAnythingWhenTheFolderCannotTakeIt) {
    kt3test::TempDir dir;
    // A file where the folder should be, and a folder where the file should be.
    writeFileBytes(dir / "file", "keep");
    fs::create_directory(dir / "folder");
    for (const fs::path& path : {dir / "file" / "x.ini", dir / "folder"}) {
        std::string error;
        EXPECT_FALSE(writeFileAtomically(path, "new", &error)) << path;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(readFileBytes(dir / "file"), "keep");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    // Just the two entries made above remain, so a failed write leaves no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

} // namespace

#include "files/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using kt3test::readFileBytes;
using kt3test::writeFileBytes;

TEST(AtomicFile, ReplacesTheFileAndKeepsItsPermissions) {
    for (FileSync sync : {FileSync::Durable, FileSync::Rebuildable}) {
        kt3test::TempDir dir;
        const fs::path path = dir / "launcher.ini";
        writeFileBytes(path, "old contents that are longer than the new ones\r\n");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        std::string error;
        ASSERT_TRUE(writeFileAtomically(path, "new\r\n", &error, sync)) << error;
        EXPECT_EQ(readFileBytes(path), "new\r\n");
#if !defined(_WIN32) // POSIX mode bits; Windows files have none (only a read-only attribute)
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// The host calls of one write as the fault hook sees them; the call at gFailAt fails with gFault.
std::vector<AtomicStep> gSteps;
std::size_t gFailAt = SIZE_MAX;
AtomicFault gFault = AtomicFault::None;

AtomicFault recordStep(AtomicStep step, const fs::path&) {
    gSteps.push_back(step);
    return gSteps.size() - 1 == gFailAt ? gFault : AtomicFault::None;
}

// The steps of replacing a file of mode 0604 by "new" (a mode no usual umask gives a new file, so
// the replace must change it).
std::vector<AtomicStep> replaceSteps(const fs::path& path, FileSync sync, bool* ok,
                                     std::string* error) {
    writeFileBytes(path, "old");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    gSteps.clear();
    setAtomicFaultHookForTesting(recordStep);
    *ok = writeFileAtomically(path, "new", error, sync);
    setAtomicFaultHookForTesting(nullptr);
    return gSteps;
}

TEST(AtomicFile, SyncsTheNewFileBeforeTheRename) {
    using S = AtomicStep;
#if defined(_WIN32)
    const std::vector<S> durable = {S::Write, S::Sync, S::Close, S::Rename};
    const std::vector<S> rebuildable = {S::Write, S::Close, S::Rename};
#else
    const std::vector<S> durable = {S::Chmod, S::Write, S::Sync, S::Close, S::Rename};
    const std::vector<S> rebuildable = {S::Chmod, S::Write, S::Close, S::Rename};
#endif
    kt3test::TempDir dir;
    bool ok = false;
    std::string error;
    EXPECT_EQ(replaceSteps(dir / "kt3recomp.ini", FileSync::Durable, &ok, &error), durable);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(replaceSteps(dir / "kt3recomp.ini", FileSync::Rebuildable, &ok, &error), rebuildable);
    EXPECT_TRUE(ok) << error;
}

// A full volume or an I/O error at any call, the change of permissions included, fails the write
// and leaves the old file whole, with no temporary beside it.
TEST(AtomicFile, AFailureAtAnyCallKeepsTheOldFile) {
    kt3test::TempDir dir;
    const fs::path path = dir / "kt3recomp.ini";
    bool ok = false;
    std::string error;
    const std::size_t steps = replaceSteps(path, FileSync::Durable, &ok, &error).size();
    for (AtomicFault fault : {AtomicFault::NoSpace, AtomicFault::Io}) {
        for (gFailAt = 0; gFailAt < steps; ++gFailAt) {
            SCOPED_TRACE("call " + std::to_string(gFailAt) +
                         (fault == AtomicFault::Io ? ", I/O error" : ", full"));
            gFault = fault;
            error.clear();
            replaceSteps(path, FileSync::Durable, &ok, &error);
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find("kt3recomp.ini"), std::string::npos) << error;
            EXPECT_EQ(readFileBytes(path), "old");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
        }
    }
    gFailAt = SIZE_MAX;
    replaceSteps(path, FileSync::Durable, &ok, &error);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(readFileBytes(path), "new");
}

} // namespace

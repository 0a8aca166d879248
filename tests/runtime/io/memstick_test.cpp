/*
 * Guest paths are resolved to host paths under the memory stick folder, and these tests check
 * which names are accepted, how case is matched and how folders are listed. The fixture adds a
 * snapshot of the temporary folder with the stick left out. The last test takes that snapshot
 * before and after running a table of file operations over a table of hostile paths, and the two
 * must be equal. The tests share the fixture's stick folder on disk and the runtime's global path
 * settings, so the order of steps inside a test matters.
 */
#include "runtime/io/memstick.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "io_calls_nids.h"
#include "io_fixture.h"
#include "runtime/io/io_path.h"

namespace {

using namespace kt2rt::io;
namespace fs = std::filesystem;

class Memstick : public kt2test::IoTest {
protected:
    // Every entry under the temporary folder except the memory stick, with file contents.
    std::map<std::string, std::string> outsideSnapshot() const {
        // Maps each full path to its contents. Folders get a marker instead, so comparing two
        // snapshots shows an added or removed empty folder as well as a changed file.
        std::map<std::string, std::string> files;
        for (fs::recursive_directory_iterator it(temp_.path()), end; it != end; ++it) {
            // The stick's own entry is left out, and recursion has to be switched off before the
            // loop's increment, which would otherwise descend into it.
            if (it->path() == memstick_) {
                it.disable_recursion_pending();
                continue;
            }
            files[it->path().string()] =
                it->is_regular_file() ? kt3test::readFileBytes(it->path()) : "<folder>";
        }
        return files;
    }
};

TEST_F(Memstick, HostPathsJoinPlainNamesOnly) {
    // These folders must exist in upper case first: the lower-case row finds them and takes their
    // spelling, while "new/Folder/x" matches nothing and keeps the guest's.
    fs::create_directories(memstick_ / "PSP" / "SAVEDATA");
    struct Case {
        std::string path;
        const char* host; // relative to the memory stick; null: refused
    };
    // The length limit lies between 255 and 256 bytes for one name. Control characters, 0x7f and
    // an embedded NUL are refused wherever they stand in the name.
    const Case cases[] = {
        {"", ""},
        {"PSP/SAVEDATA/x.bin", "PSP/SAVEDATA/x.bin"},
        {"psp/savedata/x.bin", "PSP/SAVEDATA/x.bin"},
        {"new/Folder/x", "new/Folder/x"},
        {std::string(255, 'n'), "<255>"},
        {std::string(256, 'n'), nullptr},
        {"a\x01"
         "b",
         nullptr},
        {"tab\there", nullptr},
        {"del\x7f", nullptr},
        {std::string("nul\0byte", 8), nullptr},
        {"C:", nullptr},
        {"PSP/..", nullptr}, // not normalised: refused rather than climbed
        {"PSP/.", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path host = hostPath({"MS0", c.path});
        // An empty host path means refused. The empty guest path is different: it is valid and
        // gives the stick's root.
        if (!c.host) {
            EXPECT_TRUE(host.empty()) << c.path;
        } else if (std::string(c.host) == "<255>") {
            // "<255>" is a marker for the long name, which is built at run time, so the expected
            // path is made from the guest path itself.
            EXPECT_EQ(host, memstick_ / c.path);
        } else {
            EXPECT_PRED2(kt3test::sameHostPath, host,
                         std::string(c.host).empty() ? memstick_ : memstick_ / c.host)
                << c.path;
        }
    }
    // This comes last because the table needs the setting. PSP still exists on disk, so the empty
    // result comes from the cleared setting alone.
    kt2rt::runtimePaths().memstickDir.clear();
    EXPECT_TRUE(hostPath({"MS0", "PSP"}).empty()); // no folder set: nothing is reachable
}

TEST_F(Memstick, ListingsAreSortedAndNamesMatchAnyCase) {
    // Each file contains its own name, which is why "b.bin" must be listed with a size of 5.
    for (const char* name : {"b.bin", "A.BIN", "c", "B2"})
        kt3test::writeFileBytes(memstick_ / name, name);
    fs::create_directories(memstick_ / "Dir");
    std::vector<HostEntry> entries;
    ASSERT_TRUE(listHostFolder(memstick_, &entries));
    std::vector<std::string> names;
    for (const HostEntry& e : entries) names.push_back(e.name);
    // The order is by byte value, upper case before lower. Sorting without regard to case would
    // put "b.bin" ahead of "B2", since '.' is below '2'.
    EXPECT_EQ(names, (std::vector<std::string>{"A.BIN", "B2", "Dir", "b.bin", "c"}));
    EXPECT_TRUE(entries[2].isDir);
    EXPECT_EQ(entries[3].size, 5u);
    EXPECT_FALSE(listHostFolder(memstick_ / "missing", &entries));

    EXPECT_PRED2(kt3test::sameHostPath, hostPath({"MS0", "dir"}), memstick_ / "Dir");
    EXPECT_PRED2(kt3test::sameHostPath, hostPath({"MS0", "a.bin"}), memstick_ / "A.BIN");
    EXPECT_PRED2(kt3test::sameHostPath, hostPath({"MS0", "B.BIN"}), memstick_ / "b.bin");
}

TEST_F(Memstick, HostileGuestPathsLeaveTheHostOutsideUntouched) {
    kt3test::writeFileBytes(temp_ / "secret.txt", "secret");
    fs::create_directories(temp_ / "outside");
    kt3test::writeFileBytes(temp_ / "outside" / "keep.bin", "keep");
    // Taken after the bait files are written, so they belong to the state that must survive.
    const auto before = outsideSnapshot();
    // Links on the stick that lead out of it (where the host can make them).
    std::error_code linkError;
    // The error is not checked: on a host that refuses links, the link paths below simply name
    // ordinary entries.
    fs::create_directory_symlink(temp_ / "outside", memstick_ / "link", linkError);
    fs::create_symlink(temp_ / "secret.txt", memstick_ / "out.bin", linkError);

    const std::string absolute = (temp_ / "secret.txt").string();
    std::string climb;
    // 1400 steps up make a prefix of 4200 characters.
    for (int i = 0; i < 1400; ++i) climb += "../";
    const std::vector<std::string> paths = {
        "ms0:/../secret.txt",
        "ms0:/../../secret.txt",
        "ms0:/..\\..\\outside\\keep.bin",
        "host0:/../../../../secret.txt",
        "fatms0:/PSP/../../outside/keep.bin",
        "ms0:" + absolute,
        "host0:/" + absolute,
        absolute,
        "ms0:/" + climb + "secret.txt",
        "ms0:/" + std::string(4096, 'A'),
        "ms0:/" + std::string(4096, 'A') + "/../../secret.txt",
        std::string("ms0:/../secret.txt\0.bin", 23),
        "ms0:/\x01\x02/../../secret.txt",
        "ms0:/evil\n/../../outside/keep.bin",
        "../../secret.txt", // relative to a memory-stick current directory, below
        "..\\..\\..\\outside",
        "ms0:/link/keep.bin",
        "ms0:/LINK/KEEP.BIN",
        "ms0:/out.bin",
        "ms0:/link",
    };
    putGuestBytes(kt2test::kBuffer, "EVIL");
    using Op = std::function<void(const std::string&)>;
    std::vector<Op> ops = {
        [](const std::string& p) {
            const s32 fd = openFile(p, kOpenWrite | kOpenCreate | kOpenTruncate);
            if (fd >= 3) writeFile(static_cast<u32>(fd), kt2test::kBuffer, 4);
        },
        [](const std::string& p) {
            const s32 fd = openFile(p, kOpenWrite | kOpenAppend);
            if (fd >= 3) writeFile(static_cast<u32>(fd), kt2test::kBuffer, 4);
        },
        [](const std::string& p) { openFile(p, kOpenWrite | kOpenCreate | kOpenExclusive); },
        [&](const std::string& p) {
            // Reading may find what the writes above made inside, never the files outside.
            const s32 fd = openFile(p, kOpenRead);
            // The read area starts 16 bytes in, clear of the four bytes that are written to files,
            // and is zeroed so that an earlier read cannot pass for this one.
            fillGuest(kt2test::kBuffer + 16, 6, 0);
            if (fd >= 3) readFile(static_cast<u32>(fd), kt2test::kBuffer + 16, 6);
            const std::string got = guestBytes(kt2test::kBuffer + 16, 6);
            EXPECT_TRUE(got != "secret" && got.substr(0, 4) != "keep") << p.substr(0, 80);
        },
    };
    // The library rows that take paths, each way round for a rename.
    for (u32 nid : {kt2test::kIoMkdir, kt2test::kIoRemove, kt2test::kIoRmdir, kt2test::kIoGetstat,
                    kt2test::kIoDopen}) {
        ops.push_back([nid](const std::string& p) { io(nid, {guestText(p), kt2test::kBuffer}); });
    }
    ops.push_back([](const std::string& p) {
        io(kt2test::kIoRename, {guestText(p, 0), guestText("ms0:/moved.bin", 1)});
    });
    ops.push_back([this](const std::string& p) {
        // The source is written again for each path, because a rename that succeeds takes it away
        // and the next one would have nothing to move.
        kt3test::writeFileBytes(memstick_ / "source.bin", "EVIL");
        io(kt2test::kIoRename, {guestText("ms0:/source.bin", 0), guestText(p, 1)});
    });
    testing::internal::CaptureStderr();
    // The relative paths resolve against the current directory, so the whole table runs once from
    // the stick and once from the disc.
    for (const char* dir : {"ms0:/PSP/SAVEDATA", "disc0:/PSP_GAME/USRDIR"}) {
        setCurrentDir(dir);
        for (const Op& op : ops) {
            for (const std::string& p : paths) op(p);
        }
    }
    testing::internal::GetCapturedStderr();
    // One comparison covers all the operations, so a failure shows what changed but not which path
    // did it.
    EXPECT_EQ(outsideSnapshot(), before);
}

} // namespace

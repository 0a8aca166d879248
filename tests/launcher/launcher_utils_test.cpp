// Not built for Windows: it checks the XDG folders and POSIX error texts
#include "launcher/launcher_utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "launcher_test_util.h"

namespace kt2l {
namespace {

// 1023 bytes are 0.999 KB and round to 1 KB. 1048575 is one byte short of a megabyte, so it stays
// in KB and rounds up to 1024. The largest 64-bit value is just under 2^64, and 2^64 / 2^30 =
// 17179869184.
TEST(LauncherUtils, FormatSize) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {1023, "1 KB"},
        {1048575, "1024 KB"}, // the unit is chosen before rounding
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {~std::uint64_t(0), "17179869184.00 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

// Seconds are rounded before they are split into parts, so 59.5 becomes 60 and shows as 1:00,
// never as 0:60. Negative values and NaN count as zero. Hours do not roll over into days: 90000 /
// 3600 = 25.
TEST(LauncherUtils, FormatDuration) {
    struct Case {
        double seconds;
        const char* text;
        // clang-format off
    } cases[] = {
        {-5, "0:00"},       {59.4, "0:59"},        {59.5, "1:00"},
        {3599.4, "59:59"},  {3599.5, "1:00:00"},   {90000, "25:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
    // Absurd values stay printable instead of overflowing.
    EXPECT_FALSE(formatDuration(1e300).empty());
}

TEST(LauncherUtils, CountOfIsPluralUnlessOne) {
    EXPECT_EQ(countOf(0, "file"), "0 files");
    EXPECT_EQ(countOf(1, "file"), "1 file");
    // The plural ending goes on the end of the whole phrase, so a noun of several words works too.
    EXPECT_EQ(countOf(2, "C file"), "2 C files");
}

// Each task runs once whatever the number of threads; a task's exception reaches the caller.
TEST(LauncherUtils, RunTasksRunsEveryTaskOnce) {
    // Zero threads must still run the work, and 64 threads are more than the 50 tasks, so some may
    // find nothing to do.
    for (std::size_t threads : {0, 1, 3, 64}) {
        // The counters are atomic because tasks may run on several threads at once, and a task run
        // twice by mistake must be counted, not lost in a race.
        std::vector<std::atomic<int>> runs(50);
        runTasks(runs.size(), threads, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << threads;
    }
    runTasks(0, 4, [](std::size_t) { ADD_FAILURE() << "no task to run"; });
    // The failing task is once the very first and once one in the middle, when others may be
    // running.
    for (std::size_t failing : {0, 7}) {
        EXPECT_THROW(runTasks(20, 4,
                              [&](std::size_t i) {
                                  if (i == failing) throw std::runtime_error("task failed");
                              }),
                     std::runtime_error)
            << failing;
    }
}

// Numbers without a known meaning fall back to "error" and the number. Zero does the same, because
// a text such as "Success" would mislead in an error message.
TEST(LauncherUtils, SystemErrorText) {
    EXPECT_EQ(systemErrorText(2), "No such file or directory");
    EXPECT_EQ(systemErrorText(123456), "error 123456");
    EXPECT_EQ(systemErrorText(0), "error 0");
}

// The two ends follow different rules: blanks and tabs go from both, but line breaks go only from
// the end, however many there are.
TEST(LauncherUtils, TrimLine) {
    EXPECT_EQ(trimLine(" \t a b \t\r\n\r\n"), "a b");
    EXPECT_EQ(trimLine("\r\nkey"), "\r\nkey"); // leading line breaks stay
    EXPECT_EQ(trimLine(" \t "), "");
}

TEST(LauncherUtils, Folders) {
    EXPECT_TRUE(launcherExePath().is_absolute());
    EXPECT_EQ(launcherExePath().parent_path(), launcherFolder());
    // The first argument is the user's data folder and the second the fallback used when the first
    // is empty.
    EXPECT_EQ(defaultInstallFolder("/home/u/.local/share", "/opt/kt3"),
              "/home/u/.local/share/KT3Recompiled");
    EXPECT_EQ(defaultInstallFolder("", "/opt/kt3"), "/opt/kt3/KT3Recompiled");
    // The rest of this path depends on the environment of the test run, so just the last part is
    // checked.
    EXPECT_EQ(defaultInstallFolder().filename(), "KT3Recompiled");
    EXPECT_GE(hardwareThreads(), 1);
}

TEST(LauncherUtils, WholeFilesAreReplacedNotTruncated) {
    kt3test::TempDir dir;
    auto file = dir / "data.bin";
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(readFileBytes(file, bytes));
    EXPECT_FALSE(readFileBytes(dir.path(), bytes)); // a folder is no file

    ASSERT_TRUE(writeFileBytes(file, std::string("first version")));
    // The second text is shorter than the first, so bytes left over from "first version" would
    // show up in the comparison.
    ASSERT_TRUE(writeFileBytes(file, std::string("2nd")));
    ASSERT_TRUE(readFileBytes(file, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "2nd");
    // Writing nothing gives an empty file that still reads successfully. The vector held "2nd"
    // before, so the read must also clear its old content.
    ASSERT_TRUE(writeFileBytes(file, std::string()));
    ASSERT_TRUE(readFileBytes(file, bytes));
    EXPECT_TRUE(bytes.empty());
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    std::string error;
    // The parent folder is not created by this write, so the call fails and the error names the
    // step that failed.
    EXPECT_FALSE(writeFileBytes(dir / "missing" / "x.bin", std::string("x"), &error));
    EXPECT_NE(error.find("Cannot create"), std::string::npos) << error;
}

// A pid above any the kernel hands out (pid_max is at most 2^22): no process has it.
constexpr const char* kDeadPid = "99999999";

TEST(LauncherUtils, OnlyTemporariesOfDeadWritersAreRemoved) {
    kt3test::TempDir dir;
    // The test's own process number stands for a writer that is still running, whose temporary may
    // be about to replace its target.
    const std::string live = std::to_string(getpid());
    // A name counts as a temporary when it has a file name, ".tmp-", a process number, a dash and
    // a counter made of digits up to the end. The cases that must stay each lack one part, such as
    // the counter, or add a letter after it.
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {std::string("game.ini.tmp-") + kDeadPid + "-0", true},
        {std::string("libkt3runtime.so.tmp-") + kDeadPid + "-17", true},
        {"kt3recomp.ini.tmp-" + live + "-3", false}, // its writer is running
        {std::string("game.ini.tmp-") + kDeadPid, false},
        {std::string("game.ini.tmp-") + kDeadPid + "-", false},
        {std::string("game.ini.tmp-") + kDeadPid + "-1x", false},
        {std::string("game.ini.tmp--1"), false},
        {std::string(".tmp-") + kDeadPid + "-1", false}, // no file's
        {std::string("code_000-0123.tmp.o"), false},     // the object cache's own
        {std::string("game.ini"), false},
    };
    for (const Case& c : cases) kt3test::writeFileBytes(dir / c.name, "x");
    // The folder's name fits the pattern with a dead writer, so it survives only because it is not
    // a file.
    std::filesystem::create_directories(dir / (std::string("folder.tmp-") + kDeadPid + "-1"));
    removeDeadWritersTemporaries(dir.path());
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(
        std::filesystem::is_directory(dir / (std::string("folder.tmp-") + kDeadPid + "-1")));

    // Given a file name, only that file's.
    kt3test::writeFileBytes(dir / (std::string("a.ini.tmp-") + kDeadPid + "-0"), "x");
    // This name begins with "a.ini.tmp-" too, but it is the temporary of a file called
    // "a.ini.tmp-5". Comparing just the beginning of the name would remove it wrongly; everything
    // before the last ".tmp-" must equal the given name.
    kt3test::writeFileBytes(dir / (std::string("a.ini.tmp-5.tmp-") + kDeadPid + "-0"), "x");
    kt3test::writeFileBytes(dir / (std::string("b.ini.tmp-") + kDeadPid + "-0"), "x");
    removeDeadWritersTemporaries(dir.path(), "a.ini");
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string("a.ini.tmp-") + kDeadPid + "-0")));
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string("a.ini.tmp-5.tmp-") + kDeadPid + "-0")));
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string("b.ini.tmp-") + kDeadPid + "-0")));
}

} // namespace
} // namespace kt2l

/*
 * Checks loading and saving of the launcher's settings across two possible places: a portable file
 * beside the launcher and a per-user file. Loading prefers the portable file and falls back to the
 * other, then to defaults. Saving tries the portable place first and uses the per-user one when
 * the first cannot hold a file. The tests use real files in temporary folders, and one installs a
 * write hook to make a chosen write fail.
 */
#include "launcher/launcher_settings.h"
#include "files/atomic_file.h"
#include "launcher/text_encoding.h"

#include <gtest/gtest.h>

#include "launcher_test_util.h"

namespace kt2l {
namespace {

// Neither folder exists, which must count as no settings rather than as a failure.
TEST(LauncherSettings, DefaultsWithoutAnyFile) {
    kt3test::TempDir dir;
    LauncherSettings s =
        loadLauncherSettings(dir / "a" / "launcher.ini", dir / "b" / "launcher.ini");
    EXPECT_TRUE(s.IsoPath.empty());
    EXPECT_TRUE(s.OutDir.empty());
    EXPECT_TRUE(s.LogOpen);
    EXPECT_EQ(s.Jobs, 0);
}

// The five lines are the comment and four keys in sorted order, not in the order the fields are
// set. The missing "launcher" folder is created by the save, and the per-user file is not written
// once the portable one succeeds.
TEST(LauncherSettings, SavesFiveLinesBesideTheLauncherAndReadsThemBack) {
    kt3test::TempDir dir;
    auto portable = dir / "launcher" / "launcher.ini";
    auto perUser = dir / "user" / "KT3Recompiled" / "launcher.ini";
    LauncherSettings s;
    s.IsoPath = utf8ToPath("/games/Disc \xC3\xA9.iso");
    s.OutDir = "/games/out";
    s.LogOpen = false;
    s.Jobs = -3; // stored and read back unchanged
    ASSERT_TRUE(s.save(portable, perUser));
    EXPECT_EQ(kt3test::readFileBytes(portable),
              "; KT3 Recompiled launcher - your choices (UTF-8)\r\n"
              "IsoPath=/games/Disc \xC3\xA9.iso\r\nJobs=-3\r\nLogOpen=0\r\nOutDir=/games/out\r\n");
    EXPECT_FALSE(std::filesystem::exists(perUser));

    LauncherSettings back = loadLauncherSettings(portable, perUser);
    EXPECT_EQ(back.IsoPath, s.IsoPath);
    EXPECT_EQ(back.OutDir, s.OutDir);
    EXPECT_FALSE(back.LogOpen);
    EXPECT_EQ(back.Jobs, -3);
}

TEST(LauncherSettings, PortableFileWinsAndPerUserIsTheFallback) {
    kt3test::TempDir dir;
    auto portable = dir / "launcher.ini";
    auto perUser = dir / "user" / "launcher.ini";
    // The test helper's plain write is given an existing folder; save, by contrast, makes the
    // folders it needs.
    std::filesystem::create_directories(perUser.parent_path());
    kt3test::writeFileBytes(perUser, "Jobs=7\n");
    EXPECT_EQ(loadLauncherSettings(portable, perUser).Jobs, 7);
    kt3test::writeFileBytes(portable, "Jobs=2\n");
    EXPECT_EQ(loadLauncherSettings(portable, perUser).Jobs, 2);

    // A launcher folder that cannot hold the file (here a plain file stands where the folder
    // should be; permission bits do not stop root) sends the save to the per-user file.
    auto blocked = dir / "not-a-folder";
    kt3test::writeFileBytes(blocked, "");
    LauncherSettings s;
    s.Jobs = 5;
    ASSERT_TRUE(s.save(blocked / "launcher.ini", perUser));
    // Loading must fall back in the same way as saving did, or the value just stored would be lost
    // at the next start. The per-user file held 7 before, so 5 shows that it was rewritten.
    EXPECT_EQ(loadLauncherSettings(blocked / "launcher.ini", perUser).Jobs, 5);
    // Both paths lie below a plain file, so no place is left and the save must report failure.
    EXPECT_FALSE(s.save(blocked / "launcher.ini", blocked / "user.ini"));
}

// A save is done only when the file the next start reads holds it: with launcher.ini beside the
// launcher, a failed write there is a failed save, whatever the per-user file takes.
TEST(LauncherSettings, AFailedWriteOfThePortableFileThatStaysIsAFailedSave) {
    kt3test::TempDir dir;
    auto portable = dir / "launcher.ini";
    auto perUser = dir / "user" / "launcher.ini";
    kt3test::writeFileBytes(portable, "Jobs=2\n");
    // The hook returns false, which makes the write fail, for a temporary whose name begins with
    // "launcher.ini.tmp-" unless its folder is "user". The portable write therefore fails while a
    // per-user write could still succeed, which is the case that must not pass for a successful
    // save.
    setAtomicWriteHookForTesting([](const std::filesystem::path& temporary) {
        return temporary.filename().string().rfind("launcher.ini.tmp-", 0) != 0 ||
               temporary.parent_path().filename() == "user";
    });
    LauncherSettings s;
    s.Jobs = 5;
    std::string error;
    const bool saved = s.save(portable, perUser, &error);
    // The result is held in a variable so that the hook is removed before the checks run and
    // cannot reach later writes.
    setAtomicWriteHookForTesting(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find(portable.string()), std::string::npos) << error;
    // The next start would still read the portable file with its old 2, so reporting success would
    // have hidden the lost 5.
    EXPECT_EQ(loadLauncherSettings(portable, perUser).Jobs, 2);
    EXPECT_EQ(kt3test::readFileBytes(portable), "Jobs=2\n");
}

// A temporary is named after its target file, then ".tmp-", the writer's process number and a
// counter. The save removes leftovers of launcher.ini and leaves those of other files.
TEST(LauncherSettings, ASaveClearsWhatAKilledSaveLeftBehind) {
    kt3test::TempDir dir;
    const std::string dead = "launcher.ini.tmp-99999999-0"; // no process has that pid
    const std::string other = "notes.txt.tmp-99999999-0";   // not the launcher's to remove
    for (const std::string& name : {dead, other}) kt3test::writeFileBytes(dir / name, "x");
    ASSERT_TRUE(LauncherSettings{}.save(dir / "launcher.ini", dir / "user" / "launcher.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / dead));
    EXPECT_TRUE(std::filesystem::exists(dir / other));
}

TEST(LauncherSettings, ValuesAreReadLenientlyByTheirRules) {
    struct Case {
        const char* text;
        bool logOpen;
        // Jobs takes leading digits after blanks and an optional sign, so " 12abc" gives 12.
        // Values out of range stop at the nearest 32-bit limit; the lowest is written as
        // -2147483647 - 1 because 2147483648 does not fit an int.
        std::int32_t jobs;
    } cases[] = {
        {"LogOpen=0\nJobs=4\n", false, 4},
        {"LogOpen=false\nJobs=many\n", true, 0}, // only "0" closes; no digits read 0
        {"LogOpen=\nJobs= 12abc\n", true, 12},
        {"LogOpen=00\nJobs=-2\n", true, -2},
        {"logopen=0\njobs=9\n", true, 0}, // keys match exactly
        {"Jobs=99999999999999999999\n", true, 2147483647},
        {"Jobs=-99999999999999999999\n", true, -2147483647 - 1},
    };
    kt3test::TempDir dir;
    for (const Case& c : cases) {
        kt3test::writeFileBytes(dir / "launcher.ini", c.text);
        // "none.ini" is never created, so each result comes from the case's text or from the
        // defaults.
        LauncherSettings s = loadLauncherSettings(dir / "launcher.ini", dir / "none.ini");
        EXPECT_EQ(s.LogOpen, c.logOpen) << c.text;
        EXPECT_EQ(s.Jobs, c.jobs) << c.text;
    }
}

TEST(LauncherSettings, APathHoldingACarriageReturnSavesAsItWasRead) {
    kt3test::TempDir dir;
    auto portable = dir / "launcher.ini";
    auto perUser = dir / "user" / "launcher.ini";
    // The first line ends in CR LF and the second in a bare LF. The carriage return before the
    // line feed belongs to the line end, while the ones inside the values are part of the paths.
    kt3test::writeFileBytes(portable, "IsoPath=/games/a\rb.iso\r\nOutDir=/games/\rout\n");
    const LauncherSettings read = loadLauncherSettings(portable, perUser);
    ASSERT_EQ(read.IsoPath, "/games/a\rb.iso");
    ASSERT_EQ(read.OutDir, "/games/\rout");
    std::string error;
    // Any path that loading accepts here must also be accepted by saving, or a user could not
    // store an unrelated change.
    ASSERT_TRUE(read.save(portable, perUser, &error)) << error;
    const LauncherSettings back = loadLauncherSettings(portable, perUser);
    EXPECT_EQ(back.IsoPath, read.IsoPath);
    EXPECT_EQ(back.OutDir, read.OutDir);
}

TEST(LauncherSettings, PathWithLineBreakIsRefusedAndNothingIsWritten) {
    kt3test::TempDir dir;
    auto portable = dir / "launcher.ini";
    auto perUser = dir / "user" / "launcher.ini";
    LauncherSettings good;
    good.OutDir = "/games/out";
    ASSERT_TRUE(good.save(portable, perUser));
    const std::string before = kt3test::readFileBytes(portable);

    LauncherSettings bad = good;
    // Written as it is, this value would become two lines, and the second would read back as an
    // OutDir of its own.
    bad.IsoPath = "/games/x.iso\nOutDir=/etc";
    std::string error;
    EXPECT_FALSE(bad.save(portable, perUser, &error));
    EXPECT_EQ(error, "the value of IsoPath holds a line break");
    EXPECT_EQ(kt3test::readFileBytes(portable), before);
    // A refused value is not a failed write, so the save must not try the per-user file instead.
    EXPECT_FALSE(std::filesystem::exists(perUser));
}

} // namespace
} // namespace kt2l

/*
 * Checks how command-line arguments become a launch command. Arguments are read from left to
 * right: an option that needs a value takes the next argument whatever it looks like, and help or
 * version ends the reading. Some values land in both the build and the window settings, so the
 * tests look at both. The usage text is checked for its column layout.
 */
#include "launcher/launcher_main.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kt2l {
namespace {

// Puts a program name in front, since reading starts at index 1 as with a real argv. The argument
// pointers refer to string literals and so outlive the vector.
LaunchCommand parse(std::vector<const char*> args) {
    args.insert(args.begin(), "KT3Launcher");
    return parseLaunchCommand(static_cast<int>(args.size()), args.data());
}

TEST(LaunchCommand, DefaultsWithoutArguments) {
    LaunchCommand c = parse({});
    EXPECT_FALSE(c.buildMode || c.prepareMode || c.playMode || c.version || c.help);
    EXPECT_EQ(c.gui.screenshotDelay, 1.0f);
    EXPECT_EQ(c.gui.width, 0);
    EXPECT_EQ(c.gui.height, 0);
    EXPECT_EQ(c.build.jobs, 0);
    EXPECT_TRUE(c.build.launcherDir.empty());
}

// Numbers are read from the front of the text: " +12x" gives 12 after a blank and a plus sign, and
// "2.5s" gives 2.5, with the rest ignored.
TEST(LaunchCommand, ValuesAndFlags) {
    LaunchCommand c = parse({"--iso",
                             "a b.iso",
                             "--out",
                             "--build",
                             "--jobs",
                             " +12x",
                             "--rebuild",
                             "--cancel-after",
                             "2.5s",
                             "--verbose",
                             "--screenshot",
                             "s.png",
                             "--screenshot-delay",
                             "0.25",
                             "--tab",
                             "about",
                             "--autobuild",
                             "--exit-when-built",
                             "--size",
                             "640x480"});
    EXPECT_EQ(c.build.iso, "a b.iso");
    EXPECT_EQ(c.gui.iso, "a b.iso");
    // A value may look like an option: "--build" became the install folder.
    EXPECT_EQ(c.build.outDir, "--build");
    EXPECT_EQ(c.gui.out, "--build");
    EXPECT_FALSE(c.buildMode);
    EXPECT_EQ(c.build.jobs, 12);
    EXPECT_TRUE(c.build.fullRebuild);
    EXPECT_TRUE(c.gui.rebuild);
    EXPECT_EQ(c.cancelAfter, 2.5);
    EXPECT_TRUE(c.verbose);
    EXPECT_EQ(c.gui.screenshot, "s.png");
    EXPECT_EQ(c.gui.screenshotDelay, 0.25f);
    EXPECT_EQ(c.gui.tab, "about");
    EXPECT_TRUE(c.gui.autobuild);
    EXPECT_TRUE(c.gui.exitWhenBuilt);
    EXPECT_EQ(c.gui.width, 640);
    EXPECT_EQ(c.gui.height, 480);
}

// Missing or unreadable numbers give 0 and too large ones stop at the int maximum. In the last
// case "1x2" sets 1 and 2, then "3" replaces the width alone, so the height stays 2.
TEST(LaunchCommand, NumbersThatAreNotThere) {
    struct Case {
        std::vector<const char*> args;
        int jobs, width, height;
    };
    const std::vector<Case> cases = {
        {{"--jobs"}, 0, 0, 0},
        {{"--jobs", "many"}, 0, 0, 0},
        {{"--jobs", "99999999999999"}, 2147483647, 0, 0},
        {{"--size", "800"}, 0, 800, 0},
        {{"--size", "800xtall"}, 0, 800, 0},
        {{"--size", "wide"}, 0, 0, 0},
        {{"--size", "1x2", "--size", "3"}, 0, 3, 2},
    };
    for (const Case& c : cases) {
        LaunchCommand r = parse(c.args);
        EXPECT_EQ(r.build.jobs, c.jobs) << c.args.back();
        EXPECT_EQ(r.gui.width, c.width) << c.args.back();
        EXPECT_EQ(r.gui.height, c.height) << c.args.back();
    }
}

// What stands before the help option still counts, so verbose is set, but the build and version
// options after it are not read.
TEST(LaunchCommand, HelpAndVersionStopReading) {
    for (const char* help : {"--help", "-h", "/?"}) {
        LaunchCommand c = parse({"--verbose", help, "--build", "--version"});
        EXPECT_TRUE(c.help) << help;
        EXPECT_TRUE(c.verbose);
        EXPECT_FALSE(c.buildMode);
        EXPECT_FALSE(c.version);
    }
    // Whichever of the two comes first wins.
    LaunchCommand v = parse({"--version", "--help"});
    EXPECT_TRUE(v.version);
    EXPECT_FALSE(v.help);
    // Another letter case is no option.
    LaunchCommand upper = parse({"--HELP", "--Build"});
    EXPECT_FALSE(upper.help || upper.buildMode);
}

// "early" is dropped because it stands before --play. "d.iso" and "o" are consumed as option
// values, and --verbose is still the launcher's own option even after --play, which leaves "first"
// and "second" in their given order.
TEST(LaunchCommand, OnlyUnknownArgumentsAfterPlayReachTheGame) {
    LaunchCommand c =
        parse({"early", "--iso", "d.iso", "--play", "first", "--verbose", "second", "--out", "o"});
    EXPECT_TRUE(c.playMode);
    EXPECT_TRUE(c.verbose);
    EXPECT_EQ(c.build.outDir, "o");
    EXPECT_EQ(c.gameArguments, (std::vector<std::string>{"first", "second"}));
}

// The index moves on to the value it returns, so the caller's loop will not read that value again
// as an option. At the end it returns an empty text and leaves the index at 2, inside the array.
TEST(LaunchCommand, NextArgumentStaysAtTheEnd) {
    const char* argv[] = {"KT3Launcher", "--jobs", "4"};
    int i = 1;
    EXPECT_EQ(nextArgument(i, 3, argv), "4");
    EXPECT_EQ(i, 2);
    EXPECT_EQ(nextArgument(i, 3, argv), "");
    EXPECT_EQ(i, 2);
}

// Columns count from 1, so column 52 is index 51, and index 50 must be the blank before it. The
// first five lines carry descriptions; the size check comes first because the two index checks
// rely on it.
TEST(LaunchCommand, UsageDescriptionsBeginInColumn52) {
    std::istringstream in(kUsageText);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        if (count <= 5) {
            ASSERT_GT(line.size(), 52u) << line;
            EXPECT_EQ(line[50], ' ') << line;
            EXPECT_NE(line[51], ' ') << line;
        }
    }
    EXPECT_EQ(count, 9);
    EXPECT_EQ(std::string(kUsageText).back(), '\n');
}

} // namespace
} // namespace kt2l

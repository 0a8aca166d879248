/*
 * Pins the texts in which a build describes itself. A fixed record goes through versionLine() and
 * buildInfoText() first, so that every character can be compared. The values of the running build
 * differ from one build to the next, so most of them are checked for their form alone.
 */
#include "recompiler/build_info.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Filled by position: two text fields swapped in BuildInfo would still compile here and show up
// only in the compared texts.
BuildInfo sample(bool dirty) {
    return BuildInfo{"Kestrada III Recompiled",
                     "v0.1.0",
                     "0123456789",
                     "0123456789abcdef0123456789abcdef01234567",
                     "HEAD",
                     "2026-11-13",
                     "2026-11-14 04:37 UTC",
                     "GCC 12.2.0",
                     "Release",
                     dirty};
}

TEST(BuildInfo, TextsHaveTheirExactForms) {
    struct Case {
        // Shows in both forms: "+changes" after the short commit, and a remark in brackets after
        // the full one.
        bool dirty;
        const char* line;
        const char* commitLine;
    } cases[] = {
        {false, "v0.1.0 (commit 0123456789, built 2026-11-14 04:37 UTC)",
         "Commit:    0123456789abcdef0123456789abcdef01234567\n"},
        {true, "v0.1.0 (commit 0123456789+changes, built 2026-11-14 04:37 UTC)",
         "Commit:    0123456789abcdef0123456789abcdef01234567 (with uncommitted changes)\n"},
    };
    for (const Case& c : cases) {
        BuildInfo info = sample(c.dirty);
        EXPECT_EQ(versionLine(info), c.line);
        EXPECT_EQ(buildInfoText(info), std::string("Kestrada III Recompiled\n"
                                                   "Version:   v0.1.0\n") +
                                           c.commitLine +
                                           "Branch:    HEAD\n"
                                           "Committed: 2026-11-13\n"
                                           "Built:     2026-11-14 04:37 UTC\n"
                                           "Compiler:  GCC 12.2.0 (Release)\n");
    }
}

TEST(BuildInfo, ThisBuildCarriesWellFormedValues) {
    const BuildInfo& info = buildInfo();
    EXPECT_STREQ(info.product, "Kestrada III Recompiled");
    EXPECT_STREQ(info.version, "v0.1.0");
    EXPECT_TRUE(std::regex_match(info.fullCommit, std::regex("[0-9a-f]{40}")));
    // The std::string on the left makes this compare characters, not pointers.
    EXPECT_EQ(std::string(info.fullCommit).substr(0, 10), info.shortCommit);
    EXPECT_TRUE(std::regex_match(info.commitDate, std::regex(R"(\d{4}-\d{2}-\d{2})")));
    EXPECT_TRUE(
        std::regex_match(info.buildTime, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC)")));
    // A build with any other compiler fails here until the pattern admits its name.
    EXPECT_TRUE(std::regex_match(info.compiler, std::regex(R"((GCC|Clang) \d+\.\d+\.\d+)")));
    EXPECT_STRNE(info.configuration, "");
    std::string text = buildInfoText();
    EXPECT_EQ(text.back(), '\n');
    // Two newlines in a row would mean an empty line within the text.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

} // namespace

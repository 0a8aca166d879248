// Not built for Windows: it checks the Linux link forms (msvc_forms_test.cpp holds the Windows ones)
#include "launcher/link_stages.h"

#include <gtest/gtest.h>

#include "launcher/compile_stage.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

// GNU tools split a response file at white space and read quotes and backslashes, but expand no
// variables. So space, both quotes and backslash each get a backslash in front, while $ORIGIN
// passes through untouched.
TEST(LinkStages, ResponseFileArgumentsSurviveGnuQuoting) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    // say "x" gains three backslashes, one for the space and one for each quote. The empty
    // argument needs its pair of quotes, or it would vanish between its neighbours.
    for (Case c : {Case{"/plain/path.o", "/plain/path.o"}, Case{"/a b/c.o", "/a\\ b/c.o"},
                   Case{"it's", "it\\'s"}, Case{"say \"x\"", "say\\ \\\"x\\\""},
                   Case{"back\\slash", "back\\\\slash"}, Case{"", "''"},
                   Case{"-Wl,-rpath,$ORIGIN", "-Wl,-rpath,$ORIGIN"}})
        EXPECT_EQ(gnuResponseArgument(c.argument), c.quoted) << c.argument;
}

TEST(LinkStages, LineBreaksAreRefusedInEveryLineBasedFile) {
    std::string text, error;
    EXPECT_FALSE(
        linkResponseText("/out/game", {"/obj/a\n.o"}, "/sdk/libkt3runtime.so", text, error));
    EXPECT_NE(error.find("holds a line break"), std::string::npos);
    error.clear();
    // A lone carriage return counts as a line break too. The error is cleared before each call so
    // that an earlier message cannot satisfy the next check.
    EXPECT_FALSE(gameIniText("/discs/a\r.iso", text, error));
    EXPECT_NE(error.find("disc image path holds a line break"), std::string::npos);
    error.clear();
    EXPECT_FALSE(desktopEntryText("/games/x\ny/KT3Recompiled", "/games/icon.png", text, error));
    EXPECT_FALSE(error.empty());
}

TEST(LinkStages, DesktopEntryQuotesTheProgram) {
    std::string text, error;
    ASSERT_TRUE(desktopEntryText("/home/me/My \"Games\" 100%/KT3Recompiled", "/home/me/icon.png",
                                 text, error));
    // Two layers of escaping meet in Exec: the quoted argument puts a backslash before an inner
    // quote, then the entry's string rules double that backslash. The percent sign is doubled
    // because a single one starts a field code.
    EXPECT_NE(text.find("\nExec=\"/home/me/My \\\\\"Games\\\\\" 100%%/KT3Recompiled\"\n"),
              std::string::npos)
        << text;
    // Path is the program's parent folder as a plain string, so its quotes and percent sign stay
    // single.
    EXPECT_NE(text.find("\nPath=/home/me/My \"Games\" 100%\n"), std::string::npos) << text;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
}

TEST(LinkStages, WindowsFormsOfTheLinkFiles) {
    const std::vector<std::uint8_t> rsp =
        utf16ResponseFile({"/OUT:\"C:\\Spiele\\K\u00e4.exe\"", "a.obj"});
    ASSERT_GE(rsp.size(), 4u);
    EXPECT_EQ(rsp[0], 0xFF);
    EXPECT_EQ(rsp[1], 0xFE);
    EXPECT_EQ(rsp[2], '/');
    EXPECT_EQ(rsp[3], 0);
    // "ä" is one UTF-16 unit; every line ends with CR LF.
    std::u16string units;
    // Starts after the two mark bytes and joins low byte first: 2F 00 gives the unit 002F, a
    // slash.
    for (std::size_t i = 2; i + 1 < rsp.size(); i += 2)
        units.push_back(static_cast<char16_t>(rsp[i] | (rsp[i + 1] << 8)));
    EXPECT_EQ(units, u"/OUT:\"C:\\Spiele\\K\u00e4.exe\"\r\na.obj\r\n");

    const std::string rc = gameRcText("KT3Recompiled.exe");
    std::vector<std::string> lines;
    // Only text closed by a line feed becomes a line, so the count of 23 also needs the last line
    // to be ended.
    for (std::size_t begin = 0, end; (end = rc.find('\n', begin)) != std::string::npos;
         begin = end + 1)
        lines.push_back(rc.substr(begin, end - begin));
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[1], "1 ICON \"game.ico\"");
    EXPECT_EQ(lines[14], "      VALUE \"OriginalFilename\", \"KT3Recompiled.exe\"");
    EXPECT_EQ(rc.find('\r'), std::string::npos);
}

TEST(CompileStage, UnitsAndLeftovers) {
    const CompileUnit unit = makeCompileUnit("/b/src/code_007.c", "0123456789abcdef0123",
                                             "00000000deadbeef", "/b/obj", "/b/logs");
    EXPECT_EQ(unit.objPath, fs::path("/b/obj/code_007-0123456789abcdef0123.o"));
    // The build tag stands between the key and .tmp.o, so builds with different tags use different
    // temporary names for the same unit.
    EXPECT_EQ(unit.tmpObjPath,
              fs::path("/b/obj/code_007-0123456789abcdef0123.00000000deadbeef.tmp.o"));
    const std::string tag = newBuildTag();
    EXPECT_EQ(tag.size(), 16u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(unit.logPath, fs::path("/b/logs/code_007.log"));
    EXPECT_EQ(unit.displayName, "code_007.c");
    EXPECT_TRUE(isLeftoverTempObject("/b/obj/x.tmp.o"));
    // Something must stand before .tmp.o: x.tmp.o is a leftover, the bare suffix is not.
    EXPECT_FALSE(isLeftoverTempObject("/b/obj/.tmp.o"));
    EXPECT_FALSE(isLeftoverTempObject("/b/obj/x.o"));
}

} // namespace
} // namespace kt2l

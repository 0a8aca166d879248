/*
 * Feeds environment text to the two parsers and checks which names and values survive, then
 * searches path lists for a program. The search is tested first against a made-up set of files, so
 * that Windows and POSIX lists can both be checked on one host, and then, outside Windows, against
 * real files with real permissions.
 */
#include "launcher/environment.h"

#include <gtest/gtest.h>

#include <set>

#include "launcher_test_util.h"

namespace kt2l {
namespace {

// Writes each code unit low byte first, without a byte order mark. A character beyond 16 bits is
// already a surrogate pair here: U+1F600 is D83D DE00 and becomes the bytes 3D D8 00 DE.
std::string utf16le(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xff));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST(Environment, ParsesWindowsSetOutput) {
    std::string bytes = utf16le(u"Path=C:\\bin;C:\\tools\r\n"
                                u"=C:=C:\\work\r\n" // begins with "=": skipped
                                u"no equals sign\r\n"
                                u"\r\n"
                                u"WindowsSDKVersion=10.0.22621.0\\\r\n"
                                u"INCLUDE=first\r\n"
                                u"include=second\r\n" // same name in other case: the later value
                                u"Title=caf\u00e9 \U0001F600\n"
                                u"Last=x\r");
    bytes.push_back('\x41'); // a trailing odd byte is dropped
    EnvironmentMap env = parseSetOutput(bytes);
    EXPECT_EQ(env.size(), 5u);
    EXPECT_EQ(env.at("PATH"), "C:\\bin;C:\\tools");
    EXPECT_EQ(env.at("Include"), "second");
    EXPECT_EQ(env.at("title"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(env.at("Last"), "x");
    // The lookup ignores case here, and the value comes back without the backslash that ends it in
    // the input.
    EXPECT_EQ(envLookup(env, "windowssdkversion"), "10.0.22621.0");
    EXPECT_EQ(envLookup(env, "Missing"), "");
}

TEST(Environment, EntriesSplitAtTheFirstEqualsAfterTheName) {
    // The name has at least one character before the splitting sign, so "=C:=C:\x" is kept under
    // the name "=C:", unlike in the set output above, and "B==2" gives B the value "=2". "x" and
    // "=" have no such split and are dropped, and the later A replaces the first.
    EnvironmentMap env =
        parseEnvironmentEntries({"A=1", "=C:=C:\\x", "B==2", "x", "=", "A=3"}, false);
    EXPECT_EQ(environmentEntries(env), (std::vector<std::string>{"=C:=C:\\x", "A=3", "B==2"}));
    // POSIX names are exact.
    EXPECT_EQ(env.count("a"), 0u);
    EXPECT_EQ(parseEnvironmentEntries({"a=1", "A=2"}, false).size(), 2u);
    EXPECT_EQ(parseEnvironmentEntries({"a=1", "A=2"}, true).size(), 1u);
}

TEST(Environment, FindOnPathWithInjectedFiles) {
    // "tools/cc" is listed so that a search of the relative piece "tools" would find it and fail
    // the test.
    const std::set<std::string> files = {"/usr/local/bin/cc",
                                         "/opt/tools/cc",
                                         "C:\\VS\\bin\\cl.exe",
                                         "D:/sdk/rc.exe",
                                         "C:\\Program Files\\x\\cl.exe",
                                         "tools/cc",
                                         "\\\\server\\share\\cl.exe"};
    // Paths are matched as exact text, so a doubled or wrong separator in the joined path counts
    // as not found.
    FileTest isFile = [&](const std::filesystem::path& p) { return files.count(p.string()) > 0; };
    struct Case {
        const char* path;
        PathListStyle style;
        const char* program;
        const char* found;
    } cases[] = {
        {"/usr/bin:/usr/local/bin:/opt/tools", PathListStyle::Posix, "cc", "/usr/local/bin/cc"},
        {"::/opt/tools/", PathListStyle::Posix, "cc", "/opt/tools/cc"},
        {"tools:.:", PathListStyle::Posix, "cc", ""}, // relative pieces are never searched
        {"/usr/bin", PathListStyle::Posix, "gcc", ""},
        {"C:\\Windows;;C:\\VS\\bin", PathListStyle::Windows, "cl.exe", "C:\\VS\\bin\\cl.exe"},
        {"C:\\VS\\bin\\", PathListStyle::Windows, "cl.exe", "C:\\VS\\bin\\cl.exe"},
        {"D:/sdk/", PathListStyle::Windows, "rc.exe", "D:/sdk/rc.exe"},
        {"\"C:\\Program Files\\x\"", PathListStyle::Windows, "cl.exe",
         "C:\\Program Files\\x\\cl.exe"},
        {"\\\\server\\share", PathListStyle::Windows, "cl.exe", "\\\\server\\share\\cl.exe"},
        {"C:;bin;\\VS\\bin", PathListStyle::Windows, "cl.exe", ""}, // drive- and root-relative
    };
    for (const Case& c : cases)
        EXPECT_EQ(findOnPath(c.path, c.program, c.style, isFile).string(), c.found) << c.path;
}

#if !defined(_WIN32) // execute permissions, symbolic links and sh are Linux's
// The folder in a and the plain file in b both come before the script in c on PATH, so finding c
// shows that the search passes over unusable matches instead of stopping at the first name.
TEST(Environment, FindOnPathWantsAnExecutableRegularFile) {
    kt3test::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "tool"); // a folder named like the program
    std::filesystem::create_directories(dir / "b");
    kt3test::writeFileBytes(dir / "b" / "tool", "not executable");
    std::filesystem::create_directories(dir / "c");
    kt2l_test::writeScript(dir / "c" / "tool", "exit 0\n");
    std::filesystem::create_symlink(dir / "c" / "tool", dir / "b" / "link");

    EnvironmentMap env(EnvNameLess{false});
    env["PATH"] = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
    EXPECT_EQ(findOnPath(env, "tool"), dir / "c" / "tool");
    // The link is accepted for the script it points to, but the result is the link's own path, not
    // its target.
    EXPECT_EQ(findOnPath(env, "link"), dir / "b" / "link");
    EXPECT_TRUE(findOnPath(EnvironmentMap(EnvNameLess{false}), "tool").empty());
    EXPECT_FALSE(findOnPath(currentEnvironment(), "sh").empty());
}
#endif

} // namespace
} // namespace kt2l

// The command lines and files the Microsoft tools get: cl.exe's, link.exe's UTF-16 response file.
// Pure text, so they are checked on every platform.
#include <gtest/gtest.h>

#include "launcher/compile_stage.h"
#include "launcher/link_stages.h"
#include "launcher/process_runner.h"
#include "launcher/toolchain.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

// The tests only compare text made from these values, so no such tools need to be installed. The
// tool paths hold a space to bring out the quoting.
Toolchain msvc() {
    Toolchain tc;
    tc.found = true;
    tc.kind = ToolchainKind::Msvc;
    tc.clExe = "C:\\VS Build\\bin\\cl.exe";
    tc.linkExe = "C:\\VS Build\\bin\\link.exe";
    tc.vcToolsVersion = "14.39.33519";
    tc.windowsSdkVersion = "10.0.22621.0";
    return tc;
}

TEST(MsvcForms, CompileCommandLine) {
    // Only the source and the temporary object are set, and /Fo has to name the temporary object.
    CompileUnit unit;
    unit.cPath = "C:\\Games\\My Game\\build\\src\\code_000.c";
    unit.tmpObjPath = "C:\\Games\\My Game\\build\\obj\\code_000-0123456789abcdef0123.tmp.obj";
    const CommandLine command =
        compileCommand(msvc(), unit, "C:\\Games\\My Game\\build\\src", "C:\\Launcher\\sdk");
    // Quotes go round a whole argument, so they open before /I and /Fo. The SDK folder has no
    // space and stays bare. The include folders keep the order of the call, the generated sources
    // first.
    EXPECT_EQ(
        joinCommandLine(command),
        "\"C:\\VS Build\\bin\\cl.exe\" /nologo /c /TC /O2 /Ob2 /MT /utf-8 /W0 /Zc:preprocessor /DWIN32 "
        "/D_WINDOWS /DNDEBUG /DNOMINMAX /DWIN32_LEAN_AND_MEAN /D_CRT_SECURE_NO_WARNINGS "
        "\"/IC:\\Games\\My Game\\build\\src\" /IC:\\Launcher\\sdk "
        "\"/FoC:\\Games\\My Game\\build\\obj\\code_000-0123456789abcdef0123.tmp.obj\" "
        "\"C:\\Games\\My Game\\build\\src\\code_000.c\"");
    // The flags text leaves out the program, the include folders and the file names, so it is the
    // same for each unit.
    EXPECT_EQ(
        compilerFlagsText(msvc()),
        "/nologo /c /TC /O2 /Ob2 /MT /utf-8 /W0 /Zc:preprocessor /DWIN32 /D_WINDOWS /DNDEBUG /DNOMINMAX "
        "/DWIN32_LEAN_AND_MEAN /D_CRT_SECURE_NO_WARNINGS");
}

TEST(MsvcForms, TheToolKeyNamesCompilerFlagsAndVersions) {
    const Toolchain base = msvc();
    const std::string key = compileToolKey(base);
    // Four parts joined by bars: flags, compiler path, tools version, SDK version.
    EXPECT_EQ(key, compilerFlagsText(base) + "|C:\\VS Build\\bin\\cl.exe|14.39.33519|10.0.22621.0");
    Toolchain sdk = base;
    sdk.windowsSdkVersion = "10.0.26100.0";
    // This copy keeps the same paths and versions; changing the kind alone must give another key.
    Toolchain gnu = base;
    gnu.kind = ToolchainKind::Gnu;
    EXPECT_NE(compileToolKey(sdk), key);
    EXPECT_NE(compileToolKey(gnu), key);
}

TEST(MsvcForms, LinkResponseFileIsUtf16WithItsLinesInOrder) {
    // One path with a space and one without, so both the quoted and the bare form appear in the
    // lines.
    const std::vector<fs::path> objects = {"C:\\out dir\\build\\obj\\main-1.obj",
                                           "C:\\o\\code_000-2.obj"};
    const std::vector<std::string> lines = msvcLinkResponseLines(
        "C:\\out dir\\KT3Recompiled.exe", objects, "C:\\out dir\\build\\res\\game.res",
        "C:\\Launcher\\sdk\\kt3runtime.lib");
    // Options come first, then the output, the objects in the order given, the resource, the
    // runtime library and the system libraries. In /OUT: the quotes open after the colon and hold
    // only the path, unlike the compiler's /Fo, where they hold the whole argument.
    const std::vector<std::string> expected = {
        "/nologo /machine:x64 /INCREMENTAL:NO /SUBSYSTEM:WINDOWS /ENTRY:mainCRTStartup /STACK:8388608 "
        "/MANIFEST:EMBED /NOIMPLIB /NOEXP",
        "/OUT:\"C:\\out dir\\KT3Recompiled.exe\"",
        "\"C:\\out dir\\build\\obj\\main-1.obj\"",
        "C:\\o\\code_000-2.obj",
        "\"C:\\out dir\\build\\res\\game.res\"",
        "C:\\Launcher\\sdk\\kt3runtime.lib",
        "kernel32.lib user32.lib gdi32.lib winspool.lib shell32.lib ole32.lib oleaut32.lib uuid.lib "
        "comdlg32.lib advapi32.lib",
    };
    EXPECT_EQ(lines, expected);
    // Without a resource its line is left out.
    EXPECT_EQ(msvcLinkResponseLines("C:\\g.exe", objects, {}, "C:\\k.lib").size(),
              expected.size() - 1);

    // Byte-order mark, then UTF-16LE (a name beyond ASCII included), CR LF after every line.
    const std::vector<std::uint8_t> bytes = utf16ResponseFile({"/OUT:C:\\\xC3\xA9.exe", "a"});
    // The two UTF-8 bytes C3 A9 become the single unit 00E9, stored as E9 00. In all 18 units,
    // line ends included, follow the mark, which makes 38 bytes.
    const std::vector<std::uint8_t> want = {
        0xFF, 0xFE, '/', 0, 'O', 0, 'U', 0, 'T',  0, ':',  0, 'C', 0, ':',  0, '\\', 0, 0xE9, 0,
        '.',  0,    'e', 0, 'x', 0, 'e', 0, '\r', 0, '\n', 0, 'a', 0, '\r', 0, '\n', 0};
    EXPECT_EQ(bytes, want);
}

} // namespace
} // namespace kt2l

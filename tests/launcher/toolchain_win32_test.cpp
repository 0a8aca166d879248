// Discovery of the Microsoft C++ Build Tools, with the recording tool in place of vswhere.exe,
// cmd.exe, cl.exe, link.exe and rc.exe in a machine laid out in a temporary folder.
#include <gtest/gtest.h>

#include "launcher/environment.h"
#include "launcher/launcher_utils.h"
#include "launcher/process_runner.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"
#include "support/temp_dir.h"

namespace kt2l {
namespace {

namespace fs = std::filesystem;

// What one run of a recording tool was started with.
struct Record {
    // The unsplit text, which shows the quoting that args no longer does.
    std::string commandLine;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// Reads every record that the given tool left in its folder. If there is no records folder, ec is
// set and the list stays empty, which is how the tests show that a tool was never started. Folder
// order is unspecified, so callers look into a record only after checking that there is exactly
// one.
std::vector<Record> records(const fs::path& toolFolder, const std::string& tool) {
    std::vector<Record> found;
    std::error_code ec;
    for (fs::directory_iterator it(toolFolder / "records", ec), end; !ec && it != end;
         it.increment(ec)) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (pathToUtf8(it->path().filename()).rfind(tool + "-", 0) != 0) continue;
        Record r;
        std::string text = kt3test::readFileBytes(it->path());
        std::size_t start = 0;
        while (start < text.size()) {
            // A last line without a newline is still read. For "cmdline a\narg b" the first
            // newline is at 9, so start becomes 10; the next find gives npos, substr cuts the
            // oversized length down to "arg b", and start becomes 15, the text's size, which ends
            // the loop.
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            // The offsets 8 and 4 are the lengths of the prefixes with their space. Other lines
            // are ignored.
            if (line.rfind("cmdline ", 0) == 0) r.commandLine = line.substr(8);
            else if (line.rfind("arg ", 0) == 0) r.args.push_back(line.substr(4));
            else if (line.rfind("env ", 0) == 0) r.env.push_back(line.substr(4));
        }
        found.push_back(r);
    }
    return found;
}

// A machine with the Build Tools: the locator under "Program Files (x86)", an installation with
// vcvars64.bat, a command processor whose `set` adds the tools' variables, and the tools.
class FakeMachine {
public:
    FakeMachine() {
        // The folders come first because copy_file does not create them.
        fs::create_directories(programFiles() / "Microsoft Visual Studio" / "Installer");
        fs::create_directories(installation() / "VC" / "Auxiliary" / "Build");
        fs::create_directories(bin());
        fs::create_directories(cmdFolder());
        copyTool(programFiles() / "Microsoft Visual Studio" / "Installer" / "vswhere.exe");
        // The path that the locator reports, with a Windows line end that must be gone before it
        // can equal installPath.
        kt3test::writeFileBytes(locatorFolder() / "installation.txt",
                                pathToUtf8(installation()) + "\r\n");
        kt3test::writeFileBytes(installation() / "VC" / "Auxiliary" / "Build" / "vcvars64.bat",
                                "@echo off\r\n");
        copyTool(cmdFolder() / "cmd.exe");
        for (const char* name : {"cl.exe", "link.exe", "rc.exe"}) copyTool(bin() / name);
        // Each value holds a trap. PATH starts with a folder that does not exist and has the real
        // one in quotes; INCLUDE comes twice in different case; WindowsSDKVersion ends in a
        // backslash that the record must not keep.
        setVariables(
            {"PATH=" + pathToUtf8(dir_ / "nothing here") + ";\"" + pathToUtf8(bin()) + "\"",
             "INCLUDE=C:\\old include", "include=" + pathToUtf8(dir_ / "include"),
             "LIB=" + pathToUtf8(dir_ / "lib"), "VSCMD_VER=17.9.2", "VCToolsVersion=14.39.33519",
             "WindowsSDKVersion=10.0.22621.0\\"});
    }

    // The folder names here contain spaces, so a path that loses its quotes on a command line
    // falls apart into several arguments and the test notices.
    fs::path programFiles() const { return dir_ / "Program Files (x86)"; }
    fs::path locatorFolder() const {
        return programFiles() / "Microsoft Visual Studio" / "Installer";
    }
    fs::path installation() const { return dir_ / "VS Build Tools"; }
    fs::path bin() const { return dir_ / "VS Build Tools" / "VC" / "Tools" / "bin x64"; }
    fs::path cmdFolder() const { return dir_ / "system 32"; }

    // What vcvars64.bat leaves beside the launcher's environment, one "NAME=value" a line.
    void setVariables(const std::vector<std::string>& lines) {
        // Replaces the whole file, so a later call drops what the constructor set.
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        kt3test::writeFileBytes(cmdFolder() / "vcvars-env.txt", text);
    }

    // Built from nothing but these entries. PATH leads nowhere, so a compiler installed on the
    // test machine cannot be picked up by accident.
    EnvironmentMap environment() const {
        return parseEnvironmentEntries({"ProgramFiles(x86)=" + pathToUtf8(programFiles()),
                                        "ComSpec=" + pathToUtf8(cmdFolder() / "cmd.exe"),
                                        "PATH=C:\\nowhere"},
                                       true);
    }

private:
    void copyTool(const fs::path& to) const {
        // The recording tool must lie in the folder of the running test program. One executable
        // serves under every name.
        fs::copy_file(launcherExePath().parent_path() / "kt3_recording_tool.exe", to,
                      fs::copy_options::overwrite_existing);
    }
    // Every path above hangs off this folder, so several machines can exist side by side.
    kt3test::TempDir dir_;
};

TEST(ToolchainWin32, FindsTheBuildToolsThroughTheLocatorAndVcvars) {
    FakeMachine machine;
    ToolchainPtr tc = findToolchain(machine.environment());
    ASSERT_TRUE(tc->found) << tc->error;
    EXPECT_EQ(tc->kind, ToolchainKind::Msvc);
    EXPECT_EQ(tc->installPath, machine.installation());
    EXPECT_EQ(tc->clExe, machine.bin() / "cl.exe");
    EXPECT_EQ(tc->linkExe, machine.bin() / "link.exe");
    EXPECT_EQ(tc->rcExe, machine.bin() / "rc.exe");
    // The versions come from the script's variables VSCMD_VER, VCToolsVersion and
    // WindowsSDKVersion, not from running the compiler.
    EXPECT_EQ(tc->msvcVersion, "17.9.2");
    EXPECT_EQ(tc->vcToolsVersion, "14.39.33519");
    EXPECT_EQ(tc->windowsSdkVersion, "10.0.22621.0");

    // The two probes' command lines, as the programs saw them.
    const std::vector<Record> locator = records(machine.locatorFolder(), "vswhere.exe");
    // An ASSERT, because the next check reads element 0.
    ASSERT_EQ(locator.size(), 1u);
    const fs::path vswhere = machine.locatorFolder() / "vswhere.exe";
    EXPECT_EQ(
        locator[0].commandLine,
        "\"" + pathToUtf8(vswhere) +
            "\" -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 "
            "-property installationPath -utf8 -nologo");
    const std::vector<Record> cmd = records(machine.cmdFolder(), "cmd.exe");
    ASSERT_EQ(cmd.size(), 1u);
    const fs::path vcvars = machine.installation() / "VC" / "Auxiliary" / "Build" / "vcvars64.bat";
    // With /s, cmd strips the first and the last quote after /c and runs the rest, so the inner
    // pair still protects the script's path. /d skips AutoRun commands and /u makes the output of
    // set UTF-16. The script's own output goes to nul, and set runs only if the script succeeded.
    EXPECT_EQ(cmd[0].commandLine, "\"" + pathToUtf8(machine.cmdFolder() / "cmd.exe") +
                                      "\" /d /u /s /c \"\"" + pathToUtf8(vcvars) +
                                      "\" >nul 2>&1 && set\"");

    // The environment block: the `set` output parsed, names without regard to case (the later
    // INCLUDE wins), in the map's order, each entry NUL-ended in the block the tools get.
    const EnvironmentMap block = parseEnvironmentEntries(tc->environmentBlock, true);
    EXPECT_EQ(envLookup(block, "INCLUDE"),
              pathToUtf8(machine.installation().parent_path() / "include"));
    // Counts in the raw entries, since the map above can hold only one INCLUDE and would hide a
    // duplicate.
    EXPECT_EQ(std::count_if(tc->environmentBlock.begin(), tc->environmentBlock.end(),
                            [](const std::string& e) {
                                return e.rfind("INCLUDE=", 0) == 0 || e.rfind("include=", 0) == 0;
                            }),
              1);
    // Compares names alone, cut at the first '='. Whole entries can sort differently: "A1=x" comes
    // before "A=x" because '1' is less than '=', while the name A comes before A1.
    EXPECT_TRUE(std::is_sorted(tc->environmentBlock.begin(), tc->environmentBlock.end(),
                               [](const std::string& a, const std::string& b) {
                                   return EnvNameLess{true}(a.substr(0, a.find('=')),
                                                            b.substr(0, b.find('=')));
                               }));
    // The launcher's own environment came through the command processor, as it does on Windows.
    EXPECT_FALSE(envLookup(block, "SystemRoot").empty());
}

TEST(ToolchainWin32, WhatABrokenInstallationReports) {
    struct Case {
        const char* what;
        std::vector<std::string> variables; // vcvars64.bat's result
        const char* remove;                 // a tool taken away
        std::string error;                  // empty: found
    };
    const std::string noCl =
        "Visual Studio was found but cl.exe (the C++ x64 compiler) is missing. Open the Visual Studio Installer, "
        "modify your installation and add \"MSVC v143 - VS 2022 C++ x64/x86 build tools\".";
    const std::string incomplete =
        "The MSVC environment is incomplete (INCLUDE/LIB not set). Is the Windows SDK installed?";
    // Only supplies a value for the table's PATH lines; the loop puts in the folder of each case's
    // own machine.
    FakeMachine probe;
    const std::string path = "PATH=" + pathToUtf8(probe.bin());
    // The case without any variables reports the missing cl.exe and not the incomplete
    // environment, so the compiler is looked for before INCLUDE and LIB are checked.
    const Case cases[] = {
        {"no rc.exe still builds, without icons", {path, "INCLUDE=x", "LIB=y"}, "rc.exe", ""},
        {"no link.exe beside cl.exe", {path, "INCLUDE=x", "LIB=y"}, "link.exe", "link.exe"},
        {"no cl.exe on the script's PATH",
         {"PATH=C:\\elsewhere", "INCLUDE=x", "LIB=y"},
         nullptr,
         noCl},
        {"the script printed nothing usable", {}, nullptr, noCl},
        {"no LIB", {path, "INCLUDE=x", "LIB="}, nullptr, incomplete},
        {"no INCLUDE", {path, "LIB=y"}, nullptr, incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each case, so a tool removed in one is back in the next.
        FakeMachine machine;
        std::vector<std::string> variables;
        for (std::string v : c.variables)
            variables.push_back(v.rfind("PATH=", 0) == 0 && v.find("elsewhere") == std::string::npos
                                    ? "PATH=" + pathToUtf8(machine.bin())
                                    : v);
        machine.setVariables(variables);
        if (c.remove != nullptr) fs::remove(machine.bin() / c.remove);
        // Calls the MSVC search directly. findToolchain() can also turn to a GNU compiler on PATH,
        // and here the MSVC search's own message is wanted.
        ToolchainPtr tc = findMsvcToolchain(machine.environment());
        if (c.error.empty()) {
            EXPECT_TRUE(tc->found) << tc->error;
            // Holds for every row that reaches this branch, because the only one that succeeds is
            // the one with rc.exe removed.
            EXPECT_TRUE(tc->rcExe.empty());
        } else if (c.error == "link.exe") {
            // The table's "link.exe" is a marker, not the message. The message names the folder of
            // this round's machine, which does not exist yet when the table is built.
            EXPECT_FALSE(tc->found);
            EXPECT_EQ(tc->error,
                      "link.exe was not found next to cl.exe (" + pathToUtf8(machine.bin()) + ").");
        } else {
            EXPECT_FALSE(tc->found);
            EXPECT_EQ(tc->error, c.error);
        }
    }
}

TEST(ToolchainWin32, ADeveloperPromptServesWithoutTheLocator) {
    FakeMachine machine;
    // Without the locator, success can come only from the variables set below.
    fs::remove(machine.locatorFolder() / "vswhere.exe");
    EnvironmentMap env = machine.environment();
    env.insert_or_assign("VCToolsInstallDir", "C:\\VS\\VC\\Tools\\MSVC\\14.39\\");
    // Replaces the PATH entry instead of adding a second one, as the map ignores case in names.
    // The value also has a quoted folder and an empty entry between two semicolons.
    env.insert_or_assign("Path", "\"" + pathToUtf8(machine.bin()) + "\";;C:\\Windows"); // any case
    // The trailing backslash must be dropped for installPath to match.
    env.insert_or_assign("VSINSTALLDIR", pathToUtf8(machine.installation()) + "\\");
    env.insert_or_assign("INCLUDE", "C:\\inc");
    env.insert_or_assign("LIB", "C:\\lib");
    ToolchainPtr tc = findToolchain(env);
    ASSERT_TRUE(tc->found) << tc->error;
    EXPECT_EQ(tc->kind, ToolchainKind::Msvc);
    EXPECT_EQ(tc->installPath, machine.installation());
    EXPECT_EQ(tc->clExe, machine.bin() / "cl.exe");
    // The prompt's variables are used as they are, so no command processor runs.
    EXPECT_TRUE(records(machine.cmdFolder(), "cmd.exe").empty());

    // Without the prompt's variables (and no C compiler on PATH) the player is told what to install.
    env.erase("VCToolsInstallDir");
    // PATH, INCLUDE and LIB still lead to a complete cl.exe, yet nothing is found:
    // VCToolsInstallDir is what marks a developer prompt.
    tc = findToolchain(env);
    EXPECT_FALSE(tc->found);
    EXPECT_EQ(tc->error, kInstallHelpText);
}

TEST(ToolchainWin32, TheSimulationSwitchStartsNothing) {
    // The machine is complete, so only the switch can explain the failure.
    FakeMachine machine;
    EnvironmentMap env = machine.environment();
    env.insert_or_assign("KT2_SIMULATE_NO_MSVC", "");
    ToolchainPtr tc = findToolchain(env);
    EXPECT_FALSE(tc->found);
    EXPECT_EQ(tc->error, kInstallHelpText);
    // 64 characters are the first line with its newline; the advice after it can change without
    // touching this check.
    EXPECT_EQ(std::string(kInstallHelpText).substr(0, 64),
              "The Microsoft C++ Build Tools (MSVC) were not found on this PC.\n");
    EXPECT_TRUE(records(machine.locatorFolder(), "vswhere.exe").empty());
    EXPECT_TRUE(records(machine.cmdFolder(), "cmd.exe").empty());
}

TEST(ToolchainWin32, AMinGwCompilerOnPathServesPlayersWithoutTheBuildTools) {
    FakeMachine machine;
    fs::remove(machine.locatorFolder() / "vswhere.exe");
    kt3test::TempDir dir;
    const fs::path mingw = dir / "mingw64 bin";
    fs::create_directories(mingw);
    for (const char* name : {"gcc.exe", "windres.exe"})
        fs::copy_file(launcherExePath().parent_path() / "kt3_recording_tool.exe", mingw / name);
    EnvironmentMap env = machine.environment();
    // The folder has a space in its name and stands unquoted, as PATH allows; only semicolons
    // separate entries.
    env.insert_or_assign("PATH", "C:\\nowhere;" + pathToUtf8(mingw));
    ToolchainPtr tc = findToolchain(env);
    ASSERT_TRUE(tc->found) << tc->error;
    EXPECT_EQ(tc->kind, ToolchainKind::Gnu);
    EXPECT_EQ(tc->clExe, mingw / "gcc.exe");
    EXPECT_EQ(tc->linkExe, mingw / "gcc.exe");
    EXPECT_EQ(tc->rcExe, mingw / "windres.exe");
    // As in the Linux tests, this field holds the compiler's target and msvcVersion holds its
    // version.
    EXPECT_EQ(tc->windowsSdkVersion, "x86_64-w64-mingw32");
    EXPECT_EQ(tc->msvcVersion, "12.2.0");
    // Unlike an MSVC toolchain, this one carries no variables from a setup script.
    EXPECT_TRUE(tc->environmentBlock.empty());

    // Without it the Build Tools' advice stands.
    fs::remove(mingw / "gcc.exe");
    // windres.exe is still on PATH, so a resource compiler alone does not make a toolchain.
    tc = findToolchain(env);
    EXPECT_FALSE(tc->found);
    EXPECT_EQ(tc->error, kInstallHelpText);
}

} // namespace
} // namespace kt2l

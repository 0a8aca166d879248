// Discovery on Windows: the Microsoft C++ Build Tools through the Visual Studio locator and
// vcvars64.bat, or a developer prompt's environment; a GNU compiler on PATH when neither serves.
#include <filesystem>
#include <memory>

#include "launcher/environment.h"
#include "launcher/process_runner.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

constexpr int kLocatorTimeoutMs = 30000;
constexpr int kScriptTimeoutMs = 120000;

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// A variable of the launcher's environment as a path, or the default when it is unset.
fs::path variableOr(const EnvironmentMap& env, const char* name, const char* fallback) {
    auto it = env.find(name);
    return utf8ToPath(it != env.end() && !it->second.empty() ? it->second : std::string(fallback));
}

std::shared_ptr<Toolchain> failed(std::shared_ptr<Toolchain> result, std::string error) {
    result->error = std::move(error);
    return result;
}

} // namespace

std::string vswhereCommandLine(const fs::path& vswhere) {
    return quoteArgument(pathToUtf8(vswhere)) +
           " -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64"
           " -property installationPath -utf8 -nologo";
}

std::string vcvarsCommandLine(const fs::path& comspec, const fs::path& vcvars) {
    // The command processor runs the script with its own output discarded, then prints every
    // variable (as UTF-16, for /u); /s takes the outer quotes off the rest of the line.
    return quoteArgument(pathToUtf8(comspec)) + " /d /u /s /c \"" +
           quoteArgument(pathToUtf8(vcvars)) + " >nul 2>&1 && set\"";
}

// The Build Tools only; the install help text when there are none.
ToolchainPtr findMsvcToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel) {
    auto result = std::make_shared<Toolchain>();
    result->kind = ToolchainKind::Msvc;

    const fs::path vswhere = variableOr(env, "ProgramFiles(x86)", "C:\\Program Files (x86)") /
                             "Microsoft Visual Studio" / "Installer" / "vswhere.exe";
    fs::path installation;
    if (isRegularFile(vswhere)) {
        std::string output;
        if (runCapturedText(vswhereCommandLine(vswhere), output, kLocatorTimeoutMs, nullptr,
                            nullptr, cancel)) {
            const std::string line = firstLine(output);
            if (!line.empty()) installation = utf8ToPath(line);
        }
    }

    EnvironmentMap tools(EnvNameLess{true});
    const fs::path vcvars = installation.empty()
                                ? fs::path()
                                : installation / "VC" / "Auxiliary" / "Build" / "vcvars64.bat";
    if (!vcvars.empty() && isRegularFile(vcvars)) {
        const fs::path comspec = variableOr(env, "ComSpec", "cmd.exe");
        std::string output, error;
        if (!runCapturedText(vcvarsCommandLine(comspec, vcvars), output, kScriptTimeoutMs, &error,
                             nullptr, cancel))
            return failed(result, "Could not run vcvars64.bat: " + error);
        tools = parseSetOutput(output);
        result->installPath = installation;
    } else {
        // A developer command prompt leaves the tools' environment in the launcher's own.
        for (const auto& [name, value] : env) tools.insert_or_assign(name, value);
        if (tools.find("VCToolsInstallDir") == tools.end() || findOnPath(tools, "cl.exe").empty())
            return failed(result, kInstallHelpText);
        result->installPath = utf8ToPath(envLookup(tools, "VSINSTALLDIR"));
    }

    result->clExe = findOnPath(tools, "cl.exe");
    if (result->clExe.empty())
        return failed(
            result,
            "Visual Studio was found but cl.exe (the C++ x64 compiler) is missing. Open the Visual "
            "Studio Installer, modify your installation and add \"MSVC v143 - VS 2022 C++ x64/x86 "
            "build tools\".");
    result->linkExe = result->clExe.parent_path() / "link.exe";
    if (!isRegularFile(result->linkExe))
        return failed(result, "link.exe was not found next to cl.exe (" +
                                  pathToUtf8(result->clExe.parent_path()) + ").");
    result->rcExe = findOnPath(tools, "rc.exe");
    if (envLookup(tools, "INCLUDE").empty() || envLookup(tools, "LIB").empty())
        return failed(
            result, "The MSVC environment is incomplete (INCLUDE/LIB not set). Is the Windows SDK "
                    "installed?");
    result->msvcVersion = envLookup(tools, "VSCMD_VER");
    result->vcToolsVersion = envLookup(tools, "VCToolsVersion");
    result->windowsSdkVersion = envLookup(tools, "WindowsSDKVersion");
    result->environmentBlock = environmentEntries(tools);
    result->found = true;
    return result;
}

ToolchainPtr findToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel) {
    if (env.find("KT2_SIMULATE_NO_MSVC") != env.end())
        return failed(std::make_shared<Toolchain>(), kInstallHelpText);
    ToolchainPtr msvc = findMsvcToolchain(env, cancel);
    if (msvc->found) return msvc;
    // Players without the Build Tools may have MinGW-w64 gcc or clang on PATH; when that fails
    // too, what was wrong with the Build Tools is the better advice.
    ToolchainPtr gnu = findGnuToolchain(env, cancel);
    return gnu->found ? gnu : msvc;
}

} // namespace kt2l

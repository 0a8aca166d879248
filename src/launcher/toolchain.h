// Compiler discovery: which C compiler builds the game, found once per launcher run (again after
// "Check again") on a background task and shared by the GUI, the build and "--prepare".
//
// The compiler is $CC when that is set, else the first of cc, gcc and clang on PATH (absolute
// PATH entries only); it is asked for its target and version, and must build for the machine the
// runtime was built for. KT2_SIMULATE_NO_MSVC, set to anything, simulates a machine without one.
// On Windows the Microsoft C++ Build Tools come first (the Visual Studio locator, vcvars64.bat
// through the command processor, or a developer prompt's environment); a MinGW-w64 gcc or clang
// on PATH serves players without them.
#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "launcher/environment.h"

namespace kt2l {

// Which command lines the tools take.
enum class ToolchainKind {
    Gnu,  // gcc or clang: GNU options, ld through the compiler driver, windres on Windows
    Msvc, // the Microsoft C++ Build Tools: cl.exe, link.exe and rc.exe
};

// The immutable result of one discovery. Fields after `error` are filled as far as discovery got;
// look at them only when `found` is true.
struct Toolchain {
    bool found = false;
    std::string error;                         // what the user should do, when not found
    std::filesystem::path installPath;         // the folder the compiler lies in
    std::string msvcVersion;                   // the compiler's version, e.g. "12.2.0"
    std::string vcToolsVersion;                // its own first line of --version
    std::string windowsSdkVersion;             // the target it builds for, e.g. "x86_64-linux-gnu"
    std::filesystem::path clExe;               // the compiler driver
    std::filesystem::path linkExe;             // links through the same driver
    std::filesystem::path rcExe;               // no resource compiler on Linux: always empty
    std::vector<std::string> environmentBlock; // empty: the tools get the launcher's own
    ToolchainKind kind = ToolchainKind::Gnu;
};
using ToolchainPtr = std::shared_ptr<const Toolchain>;

// What a machine without a usable compiler is told.
extern const char* const kInstallHelpText;

// One complete discovery on the calling thread; never null. The cancel flag ends a running
// probe early.
ToolchainPtr findToolchain(const std::atomic<bool>* cancel = nullptr);
// The same against a given environment (PATH, CC, KT2_SIMULATE_NO_MSVC; on Windows also
// ProgramFiles(x86), ComSpec and a developer prompt's variables).
ToolchainPtr findToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel = nullptr);
// A GNU compiler only: $CC, else the usual names on the environment's PATH.
ToolchainPtr findGnuToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel = nullptr);

#if defined(_WIN32)
// The Build Tools alone (kind Msvc); the install help text when there are none.
ToolchainPtr findMsvcToolchain(const EnvironmentMap& env,
                               const std::atomic<bool>* cancel = nullptr);
// The locator's command line, and the command processor's that runs vcvars64.bat and prints the
// environment it leaves.
std::string vswhereCommandLine(const std::filesystem::path& vswhere);
std::string vcvarsCommandLine(const std::filesystem::path& comspec,
                              const std::filesystem::path& vcvars);
#endif

// The shared discovery. Thread contract: any thread may call these; one process-wide mutex guards
// the shared state, only one discovery runs at a time, and the result is immutable. The search
// runs on a detached thread, so it never holds up the launcher's exit.
std::shared_future<ToolchainPtr> startToolchainSearch();
ToolchainPtr pollToolchain(); // null while discovery runs; never blocks
ToolchainPtr getToolchain();  // blocks until the result is ready
// Drops a finished result so the next poll searches again; a running search is left alone.
void resetToolchainSearch();
// Ends the probe of a running search (at the launcher's exit); its result is then not found.
void cancelToolchainSearch();

} // namespace kt2l

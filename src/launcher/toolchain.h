// Compiler discovery: which C compiler builds the game, found once per launcher run (again after
// "Check again") on a background task and shared by the GUI, the build and "--prepare".
//
// The compiler is $CC when that is set, else the first of cc, gcc and clang on PATH (absolute
// PATH entries only); it is asked for its target and version, and must build for the machine the
// runtime was built for. KT2_SIMULATE_NO_MSVC, set to anything, simulates a machine without one.
#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "launcher/environment.h"

namespace kt2l {

// The immutable result of one discovery. Fields after `error` are filled as far as discovery got;
// look at them only when `found` is true.
struct Toolchain {
    bool found = false;
    std::string error;                     // what the user should do, when not found
    std::filesystem::path installPath;     // the folder the compiler lies in
    std::string msvcVersion;               // the compiler's version, e.g. "12.2.0"
    std::string vcToolsVersion;            // its own first line of --version
    std::string windowsSdkVersion;         // the target it builds for, e.g. "x86_64-linux-gnu"
    std::filesystem::path clExe;           // the compiler driver
    std::filesystem::path linkExe;         // links through the same driver
    std::filesystem::path rcExe;           // no resource compiler on Linux: always empty
    std::vector<std::string> environmentBlock;  // empty: the tools get the launcher's own
};
using ToolchainPtr = std::shared_ptr<const Toolchain>;

// What a machine without a usable compiler is told.
extern const char* const kInstallHelpText;

// One complete discovery on the calling thread; never null. The cancel flag ends a running
// probe early.
ToolchainPtr findToolchain(const std::atomic<bool>* cancel = nullptr);
// The same against a given environment (PATH, CC, KT2_SIMULATE_NO_MSVC).
ToolchainPtr findToolchain(const EnvironmentMap& env, const std::atomic<bool>* cancel = nullptr);

// The shared discovery. Thread contract: any thread may call these; one process-wide mutex guards
// the shared state, only one discovery runs at a time, and the result is immutable. The search
// runs on a detached thread, so it never holds up the launcher's exit.
std::shared_future<ToolchainPtr> startToolchainSearch();
ToolchainPtr pollToolchain();  // null while discovery runs; never blocks
ToolchainPtr getToolchain();   // blocks until the result is ready
// Drops a finished result so the next poll searches again; a running search is left alone.
void resetToolchainSearch();
// Ends the probe of a running search (at the launcher's exit); its result is then not found.
void cancelToolchainSearch();

}  // namespace kt2l

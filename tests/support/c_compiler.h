// Compiles and runs small C programs with the host's C compilers, for tests that check what
// generated code does once a real compiler has built it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct CCompiler {
    std::string name;           // "gcc" or "clang"
    std::filesystem::path path; // absolute
};

// gcc and clang as found on PATH; either may be missing.
std::vector<CCompiler> hostCCompilers();

struct CommandResult {
    bool ok = false;    // exit status 0
    std::string output; // standard output and standard error together
};

// Runs argv (no shell expansion of its elements) and collects its output through a file in dir.
CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& dir);

// A clean folder for one test's files: KT3_BINARY_DIR/tests/work/<suite>.<test>.
std::filesystem::path testWorkDir();

// The compiler command line for C11 sources against the SDK headers, warnings as errors.
std::vector<std::string> strictCCommand(const CCompiler& cc);

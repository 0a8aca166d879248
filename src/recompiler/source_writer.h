// The generated sources of one disc: funcs.h (a prototype per generated function), code_000.c
// onward (the function texts, split into files of about equal instruction count so that their
// compiles take about equally long) and tables.c (import stub bodies and the function, import
// and module tables that the runtime reads at boot).
#pragma once

#include "recompiler/int_types.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct PspModule;

namespace kt2l {

struct ModuleAnalysis;

// Progress of a recompile: (done, total, label). May be empty; it may throw, and the exception
// then passes through the caller.
using ProgressFn =
    std::function<void(std::size_t done, std::size_t total, const std::string& label)>;

// One analysed module, in the order of the disc profile. The references must outlive the call.
struct ModuleSource {
    const PspModule& module;
    const ModuleAnalysis& analysis;
    std::string discPath; // path of the executable inside the disc image
    std::string sha1;     // 40 lower-case hex digits
};

struct TranslateOptions {
    std::filesystem::path outDir;
    int codeFileCount = 96;      // parts to split the code into; at least 1
    bool annotate = false;       // a disassembly comment before every instruction
    std::set<u32> hookAddresses; // functions that begin with a psp_hook call
};

struct TranslateResult {
    bool ok = false;
    std::string error;
    std::vector<std::filesystem::path> files; // code files in order, then tables.c
    u64 functionCount = 0;
    u64 instructionCount = 0;
};

// Writes every file anew. The first failure ends the run; files already written stay.
TranslateResult translateModules(const std::vector<ModuleSource>& modules,
                                 const TranslateOptions& options, const ProgressFn& progress);

// Replaces the file with exactly these bytes; the old file stays whole when the write fails, and
// the error reads "Cannot write <path>: <the system's reason>". Not synced to the disk: every
// build writes the sources again before it compiles them.
bool writeTextFile(const std::filesystem::path& path, std::string_view text, std::string& error);

// The text between the quotes of a C string literal that holds exactly these bytes: every byte
// that is not a plain printable character (and every quote, backslash and question mark, which
// could end the literal or form a trigraph) as a three-digit octal escape.
std::string cStringContents(std::string_view bytes);

} // namespace kt2l

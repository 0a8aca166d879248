// The one entry into the recompiler: from a disc image to the generated sources of the game
// executable (funcs.h, the code files, tables.c and main.c).
#pragma once

#include "recompiler/source_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct DiscProfile;

namespace kt2l {

struct RecompileResult {
    bool ok = false;                      // the sources were written
    std::string error;                    // the reason when ok is false
    std::string title;                    // PARAM.SFO TITLE, once read
    std::string discId;                   // PARAM.SFO DISC_ID, once read
    const DiscProfile* profile = nullptr;  // the matched profile
    std::vector<std::filesystem::path> files;  // code files, tables.c, then main.c
    std::uint64_t functionCount = 0;
    std::uint64_t instructionCount = 0;
};

// Opens the image, identifies the disc, loads, hashes and analyses every module of its profile,
// and writes the sources into sourcesDir. Bad input gives a result with ok false and one error
// text; nothing is written before translation starts. An exception thrown by progress passes
// through unchanged, after everything held has been released. Runs on the calling thread.
RecompileResult recompileDisc(const std::filesystem::path& image, const std::filesystem::path& sourcesDir,
                              const ProgressFn& progress);

// The fixed text of main.c: fills the game image record and calls the runtime.
extern const char kMainSource[];

}  // namespace kt2l

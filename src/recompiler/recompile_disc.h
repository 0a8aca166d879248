// The one entry into the recompiler: from a disc image to the generated sources of the game
// executable (funcs.h, the code files, tables.c and main.c).
#pragma once

#include "recompiler/int_types.h"
#include "recompiler/source_writer.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

struct DiscProfile;

namespace kt2l {

// A generated source and what the stamp records of its contents (sourceDigest); the digest is
// empty when no stamp is kept.
struct GeneratedFile {
    std::filesystem::path path;
    std::string digest;
};

struct RecompileResult {
    bool ok = false;                      // the sources were written
    std::string error;                    // the reason when ok is false
    std::string title;                    // PARAM.SFO TITLE, once read
    std::string discId;                   // PARAM.SFO DISC_ID, once read
    const DiscProfile* profile = nullptr; // the matched profile
    std::vector<GeneratedFile> files;     // code files, tables.c, then main.c
    u64 functionCount = 0;
    u64 instructionCount = 0;
    bool reused = false; // the sources of the last run were still current: nothing was written
    // The files of the last run's stamp that were no longer as it wrote them, which is why they
    // were translated again; 0 when the stamp was current, missing or for other inputs.
    std::size_t changedFiles = 0;
};

// Opens the image, identifies the disc, loads, hashes and analyses every module of its profile,
// and writes the sources into sourcesDir. Bad input gives a result with ok false and one error
// text; nothing is written before translation starts. An exception thrown by progress passes
// through unchanged, after everything held has been released. Runs on the calling thread.
//
// translator, when not empty, names the translating program as it stands (its path, size and
// time, say). Sources written under the same name from modules with the same digests are then
// recorded in sourcesDir (kTranslationStamp), and a later run that finds them all as they were
// written, contents included, uses them as they are, without analysing or translating anything.
// fullRebuild translates whatever the stamp says, and stamps the new sources.
RecompileResult recompileDisc(const std::filesystem::path& image,
                              const std::filesystem::path& sourcesDir, const ProgressFn& progress,
                              const std::string& translator = {}, bool fullRebuild = false);

// What the stamp records of a generated file's contents, and what the object cache keys on: 40
// hex digits of their SHA-1 (sha1FileHex); empty when the file cannot be read.
std::string sourceDigest(const std::filesystem::path& file);

// The record of the last translation in the sources folder.
extern const char kTranslationStamp[];

// The fixed text of main.c: fills the game image record and calls the runtime.
extern const char kMainSource[];

} // namespace kt2l

// The compile stage's object cache: every object file is named after a content key over the
// compiler, its flags, the shared headers, the C file's name and its contents, so a file whose key
// did not change is taken from the object folder without running the compiler.
//
// Object folder grammar:  object := stem "-" key ".o"     key := 20 lower-case hex digits
//                         temporary := stem "-" key "." build ".tmp.o"  (the compiler writes here)
//                         build := 16 lower-case hex digits, drawn anew for every build
// A temporary object becomes an object by one rename once its compiler exited with 0 and it was
// synced. A compiler that a killed launcher left running lives on until the killed build's job
// ends it, a moment later: its temporary is never one that the next build renames. An object counts as cached only when build/objects.sum, written after the objects it
// names were synced, records its size and digest and the file still matches them: a power cut or
// a damaged disk can leave a name whose contents are gone.
//
// objects.sum:  line* LF-ended      line := object-name " " size " " sha1-hex
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/process_runner.h"

namespace kt2l {

struct Toolchain;

// One generated C file of a build.
struct CompileUnit {
    std::filesystem::path cPath;
    std::filesystem::path objPath;
    std::filesystem::path tmpObjPath;
    std::filesystem::path logPath; // everything the compiler prints
    std::string displayName;       // the C file's name, e.g. code_000.c
    std::uint64_t bytes = 0;
};

#if defined(_WIN32)
inline constexpr const char* kObjectExtension = ".obj";
inline constexpr const char* kTempObjectSuffix = ".tmp.obj";
#else
inline constexpr const char* kObjectExtension = ".o";
inline constexpr const char* kTempObjectSuffix = ".tmp.o";
#endif

// The GNU compiler's flags, ahead of the include folders, the output and the source.
const std::vector<std::string>& compilerFlags();
// cl.exe's flags.
const std::vector<std::string>& msvcCompilerFlags();
// The toolchain's flags joined by blanks, as they enter the tool key.
std::string compilerFlagsText(const Toolchain& toolchain);
std::string compilerFlagsText();
// The part of every key that names the compiler: flags, path, version banner and target (the
// VC tools and Windows SDK versions for cl.exe).
std::string compileToolKey(const Toolchain& toolchain);
// The first 20 hex digits of the SHA-256 over the tool key, the header hash, the file's name and
// the digest of its contents (`digest`, the file's sourceDigest when the caller knows it; read
// from the file when empty); false when the file cannot be read.
bool compileUnitKey(const std::string& toolKey, const std::string& headerHash,
                    const std::filesystem::path& cFile, const std::string& digest,
                    std::string& key);
// The unit for a C file with its key, its temporary object named for the build; `bytes` is left
// to the caller.
CompileUnit makeCompileUnit(const std::filesystem::path& cFile, const std::string& key,
                            const std::string& build, const std::filesystem::path& objectDir,
                            const std::filesystem::path& logDir);
// A new build's part of its temporary objects' names.
std::string newBuildTag();
CommandLine compileCommand(const Toolchain& toolchain, const CompileUnit& unit,
                           const std::filesystem::path& sourceDir,
                           const std::filesystem::path& sdkDir);
// A temporary object left by a killed launcher (a bare ".tmp.o" is no one's).
bool isLeftoverTempObject(const std::filesystem::path& name);

// What a build recorded of a file it made, to tell it from one a crash or the disk damaged.
struct FileRecord {
    std::uint64_t size = 0;
    std::string digest; // SHA-1, 40 lower-case hex digits, as the translation stamp keeps them
};
// Records of another length (an older launcher's SHA-256) do not parse: what they named is made
// again rather than taken on trust.
inline constexpr std::size_t kRecordDigestSize = 40;
using FileRecords = std::map<std::string, FileRecord>; // by file name

inline constexpr const char* kObjectRecordsName = "objects.sum";

// Lines that do not parse are left out: what they named is compiled again.
FileRecords parseFileRecords(std::string_view text);
std::string fileRecordsText(const FileRecords& records);
// "size digest", the form of one record inside a line.
std::string fileRecordText(const FileRecord& record);
bool parseFileRecord(std::string_view text, FileRecord& record);
// The file's size and digest as it is now; false when it cannot be read whole.
bool recordFile(const std::filesystem::path& path, FileRecord& record);
// Why the file is not the one recorded ("it is 0 bytes instead of 1234"); empty when it
// matches.
std::string fileDamage(const std::filesystem::path& path, const FileRecord& record);

} // namespace kt2l

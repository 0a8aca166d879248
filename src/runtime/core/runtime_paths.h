#pragma once
// Where the runtime keeps its files, all beside the game executable. Boot fills the record before
// any other thread exists; afterwards it is only read (tests point memstickDir at a folder of
// their own).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kt2rt {

struct RuntimePaths {
    std::filesystem::path exeDir;
    std::filesystem::path isoPath;
    std::filesystem::path memstickDir;  // exeDir / "memstick": the emulated memory stick
    std::filesystem::path settingsPath; // exeDir / "kt3recomp.ini"
    std::filesystem::path logPath;      // exeDir / "kt3recomp.log"
};

// The process-wide record, empty until boot fills it.
RuntimePaths& runtimePaths();

// The folder of the running game executable (not of the runtime library); empty when the system
// does not say. Paths of any length work.
std::filesystem::path executableDir();

// fopen for a path of any characters (the system's own name for it, not a narrow copy).
std::FILE* openFileStream(const std::filesystem::path& path, const char* mode);

// A stream's position in 64 bits (a long, which ftell answers in, is 32 bits on Windows), or -1.
std::int64_t filePosition(std::FILE* file);

// Moves a stream to a position from its start, in 64 bits; false when that fails.
bool seekFile(std::FILE* file, std::int64_t position);

// UTF-8 text of a path, for messages.
std::string pathToUtf8(const std::filesystem::path& path);

// The path that UTF-8 text names (guest names, game.ini, the environment): the same bytes on
// Linux; on Windows the UTF-16 it spells, ill-formed input as U+FFFD. (A path made from a plain
// std::string reads it in the ANSI code page on Windows.)
std::filesystem::path pathFromUtf8(std::string_view text);

// The game executable's arguments (argv[0] onward) as UTF-8 text. A narrow argv on Windows is in
// the ANSI code page, which cannot spell every path: when argv is the process's own, the
// arguments are read again as UTF-16 from the system. Any other list (a test's) is taken as it is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// game.ini := line*; only lines beginning "IsoPath=" count, the rest of such a line (UTF-8, CR
// and LF stripped) is the disc image path, and the last one wins. Empty when the file is missing
// or holds no such line. A line longer than 2047 bytes is read in pieces, each taken as a line.
std::filesystem::path readGameIniIsoPath(const std::filesystem::path& iniPath);

} // namespace kt2rt

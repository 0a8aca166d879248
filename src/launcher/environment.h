// Environment maps as compiler discovery reads them: the launcher's own environment, or the one a
// Windows command processor prints with `set`, and the search of a PATH value for a program.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kt2l {

// Windows variable names compare without regard to ASCII case (ordered as if lower case); POSIX
// names are exact.
struct EnvNameLess {
    bool ignoreCase = true;
    bool operator()(const std::string& a, const std::string& b) const;
};
using EnvironmentMap = std::map<std::string, std::string, EnvNameLess>;

// The launcher's own environment (exact names).
EnvironmentMap currentEnvironment();
// "NAME=value" entries; the first "=" at position 1 or later splits them, so a leading "=" stays
// in the name. Entries without one are skipped; a later name replaces an earlier one.
EnvironmentMap parseEnvironmentEntries(const std::vector<std::string>& entries, bool ignoreCase);
// What `cmd /u /c set` prints: UTF-16LE lines (a trailing odd byte dropped), names compared
// without regard to case; lines without "=" or beginning with one are skipped.
EnvironmentMap parseSetOutput(std::string_view utf16le);
// "NAME=value" entries in map order, as a child's environment.
std::vector<std::string> environmentEntries(const EnvironmentMap& env);

// The variable's value without trailing backslashes and blanks; empty when missing.
std::string envLookup(const EnvironmentMap& env, std::string_view name);

enum class PathListStyle {
    Posix,   // ":"-separated, "/" joins
    Windows, // ";"-separated, pieces may be quoted, "\" joins
};
using FileTest = std::function<bool(const std::filesystem::path&)>;

// The first candidate along a PATH value that passes `isFile`; empty when none does. Empty and
// relative pieces are never searched, so what a tool is depends on no current folder.
std::filesystem::path findOnPath(std::string_view pathValue, std::string_view program,
                                 PathListStyle style, const FileTest& isFile);
// The same along the map's PATH for an executable regular file (links followed).
std::filesystem::path findOnPath(const EnvironmentMap& env, std::string_view program);

// A regular file (links followed) that the launcher may execute.
bool isExecutableFile(const std::filesystem::path& path);

} // namespace kt2l

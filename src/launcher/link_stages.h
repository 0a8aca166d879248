// The texts of the icon, link and install stages: the linker's response file, game.ini, the
// desktop entry beside the game, and the Windows forms (UTF-16 response file, resource script).
//
// link.rsp (GNU):  one argument per line, blanks, quotes and backslashes escaped by a backslash:
//                  "-o" exe, the objects in the recompiler's order, the runtime library, then
//                  "-Wl,-rpath,$ORIGIN" "-lm" (on Windows the resource after the objects, then
//                  "-mwindows" "-Wl,--stack,8388608" "-static-libgcc").
// link.rsp (link.exe): UTF-16LE with a byte-order mark, one item a line, CR LF.
// game.ini:        "; Written by ..." CR LF "IsoPath=" disc path (UTF-8) CR LF
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kt2l {

// What follows the objects and the runtime library on the link line.
const std::vector<std::string>& linkFlags();
std::string linkFlagsText();
// The runtime's own files, copied from the sdk folder beside the game.
const std::vector<std::string>& runtimeFiles();
// The file in the sdk folder that the game links against (the import library on Windows).
const char* runtimeLinkLibrary();

// link.exe's flags and the system libraries, the first and last lines of its response file.
extern const char* const kMsvcLinkFlags;
extern const char* const kMsvcSystemLibraries;
// link.exe's response file lines: the flags, "/OUT:" exe, the objects in the recompiler's order,
// the resource (when there is one), the runtime's import library, the system libraries. Every
// path quoted as a Windows command line argument.
std::vector<std::string> msvcLinkResponseLines(const std::filesystem::path& exe,
                                               const std::vector<std::filesystem::path>& objects,
                                               const std::filesystem::path& resource,
                                               const std::filesystem::path& runtimeLibrary);

// True when the text holds a line feed or carriage return: such a path cannot stand in a
// line-based file.
bool holdsLineBreak(std::string_view text);

// One argument as GNU tools read it from a response file.
std::string gnuResponseArgument(std::string_view argument);
// The response file; false (with `error`) when a path holds a line break.
bool linkResponseText(const std::filesystem::path& exe,
                      const std::vector<std::filesystem::path>& objects,
                      const std::filesystem::path& runtimeLibrary, std::string& text,
                      std::string& error);
// The same with a compiled resource (Windows) linked after the objects; an empty one is left out.
bool linkResponseText(const std::filesystem::path& exe,
                      const std::vector<std::filesystem::path>& objects,
                      const std::filesystem::path& resource,
                      const std::filesystem::path& runtimeLibrary, std::string& text,
                      std::string& error);
// The same lines as a Windows response file: UTF-16LE with a byte-order mark, CR LF line ends.
std::vector<std::uint8_t> utf16ResponseFile(const std::vector<std::string>& lines);
// The Windows resource script that puts the icon and the version into the executable.
std::string gameRcText(const std::string& exeName);

// game.ini; false (with `error`) when the disc path holds a line break.
bool gameIniText(const std::filesystem::path& iso, std::string& text, std::string& error);
// The desktop entry that starts the game from a desktop's menu, with its icon.
bool desktopEntryText(const std::filesystem::path& exe, const std::filesystem::path& icon,
                      std::string& text, std::string& error);

} // namespace kt2l

// Small stateless helpers the whole launcher shares: its folders, size and duration texts, system
// error texts, opening folders and web pages, starting the game without keeping it, and whole
// files. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt2l {

class ProcessHandle;

// Folders.
std::filesystem::path launcherExePath(); // empty when the system cannot say
std::filesystem::path launcherFolder();
// $XDG_DATA_HOME, else $HOME/.local/share (absolute values only); empty when neither is known.
std::filesystem::path localAppDataFolder();
// localAppDataFolder()/KT3Recompiled, else beside the launcher.
std::filesystem::path defaultInstallFolder();
// The rule itself, for callers (and tests) that know the data folder already.
std::filesystem::path defaultInstallFolder(const std::filesystem::path& dataFolder,
                                           const std::filesystem::path& launcherDir);

// "512 KB", "1.5 MB", "2.00 GB": the unit is chosen before rounding.
std::string formatSize(std::uint64_t bytes);
// "1 file", "2 files": the count and the noun, plural (noun + "s") unless the count is 1.
std::string countOf(std::size_t count, const char* noun);
// "m:ss" below an hour, else "h:mm:ss"; negative reads 0:00, halves round up.
std::string formatDuration(double seconds);
// The system's message for an error number (errno), without trailing line breaks or full stops;
// "error N" when the system has none.
std::string systemErrorText(int code);
// The number of hardware threads, 4 when the system reports none.
int hardwareThreads();
// Runs task(0) to task(count - 1), each once, on this thread and on up to `threads` - 1 helper
// threads, and returns when all are done. A helper the system refuses leaves its share to the
// threads that started; an exception of a task reaches the caller once every thread has stopped.
void runTasks(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task);

// An environment variable; nullopt when unset (an empty value is a value).
std::optional<std::string> environmentVariable(const char* name);

// Creates the folder (errors ignored) and shows it in the desktop's file manager; false when
// this machine has no opener for it (xdg-open) or it could not be started. Where the opener is a
// program that tells by its exit code whether it found a file manager (xdg-open), `opener`
// receives it to be watched; where the system answers at once it stays null.
bool exploreFolder(const std::filesystem::path& folder, ProcessHandle& opener);
// Opens a web page or document with the desktop's default program; the outcome is not checked.
void openWithShell(const std::string& target);
// Starts a program in its own session and does not keep it; the launcher may exit before it.
bool startDetached(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                   std::string* error);

// Whole files. Reading: false when the file cannot be opened or read.
bool readFileBytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);
// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so a failed or interrupted write never leaves a half-written file in its place.
// A write-protected file is refused like any failed write. Missing parent folders are not
// created.
bool writeFileBytes(const std::filesystem::path& path, const void* data, std::size_t size,
                    std::string* error = nullptr);
bool writeFileBytes(const std::filesystem::path& path, std::string_view bytes,
                    std::string* error = nullptr);

// Flushes a file that a tool wrote (an object, the game) to the disk, so that a record vouching
// for it may follow; false, with the system's reason in `error`, when the system cannot.
bool syncFile(const std::filesystem::path& path, std::string* error = nullptr);
// The same for the entries of a folder (files renamed into it); nothing to do on Windows.
bool syncFolder(const std::filesystem::path& folder, std::string* error = nullptr);
// For tests: sees each path just before it is synced; nullptr removes the hook.
using SyncHook = void (*)(const std::filesystem::path& path);
void setSyncHookForTesting(SyncHook hook);
// The system halves of syncFile and syncFolder (launcher_utils_posix.cpp, _win32.cpp).
bool syncOnSystem(const std::filesystem::path& path, bool folder, std::string* error);

// The process id in a staging name of the whole-file writer, "<name>.tmp-<pid>-<n>"
// (files/temporary_name.h); false for any other name and for a pid no process can have.
bool atomicTemporaryOwner(const std::string& fileName, unsigned long& pid);
// False only when the system says that no process has this id.
bool processMayBeAlive(unsigned long pid);
// Removes what the whole-file writer left in the folder when its process was killed: the
// temporaries whose process is gone (a living writer's stay). With `target`, only the ones of
// that file name.
void removeDeadWritersTemporaries(const std::filesystem::path& folder,
                                  const std::string& target = {});

// The text without trailing CR, LF, blanks and tabs and without leading blanks and tabs.
std::string trimLine(std::string_view line);

} // namespace kt2l

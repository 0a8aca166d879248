// Replacing a whole file so that a crash, a full disk or a power cut at any moment leaves either
// the old file or the new one, never a mixture or an empty file. Shared by both deliverables
// (kt3recomp.ini, launcher.ini).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Durable: the new file and its folder are synced, so a power cut after the call keeps it.
// Rebuildable: no syncs, for files made again from their inputs whenever they are needed (the
// generated sources): a crash still leaves the old file or the new one, and the syncs would cost
// a no-op rebuild most of its time.
enum class FileSync { Durable, Rebuildable };

// Writes the bytes to a new file beside the target, syncs it (unless Rebuildable), and renames it
// over the target (a target that is a symbolic link keeps the link and replaces the file it names;
// the file keeps its permissions). Creates no folders. On failure the target is untouched, the
// temporary file is removed and error (when given) says what failed.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr, FileSync sync = FileSync::Durable);

// For tests: called with the complete temporary file just before the rename. Returning
// false abandons the write there, as a crash would; nullptr removes the hook.
using AtomicWriteHook = bool (*)(const std::filesystem::path& temporary);
void setAtomicWriteHookForTesting(AtomicWriteHook hook);

// For tests: each write, mode change, sync, close and rename of the new file in
// writeFileAtomically asks the hook first, with the path it acts on (the rename: the target); an
// answer other than None fails that call as the host would with a full volume or an I/O error.
enum class AtomicStep { Write, Chmod, Sync, Close, Rename };
enum class AtomicFault { None, NoSpace, Io };
using AtomicFaultHook = AtomicFault (*)(AtomicStep step, const std::filesystem::path& path);
void setAtomicFaultHookForTesting(AtomicFaultHook hook);

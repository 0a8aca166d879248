#pragma once
// Changing a save folder as a whole. A save, an erase and a delete touch several files of one
// folder, and a crash, a full stick or a failing disk at any moment must leave the folder as it
// was or as it was meant to be, never a mixture of the two.
//
// The new generation is built beside the save in a staging folder "<folder>.tmp-<pid>-<n>", a
// name that no listing shows (files/temporary_name.h has the grammar of these names): the
// entries the change leaves alone are linked in (copied where the host cannot link), the new
// files written and synced, the staging folder synced; then the two folders trade places in one
// rename (an exchange; where the host has none, the old folder is first renamed to
// "<staging>.old", and the new one holds an empty file of that name, its mark), the parent is
// synced, and the old generation, now under a leftover name, is removed.
// sweepSaveLeftovers cleans up after a change that was cut short: an old generation set aside is
// removed when the folder in its place holds its mark; otherwise it is put back when the folder
// is missing, or kept under a hidden name when that name is taken, with a warning in the log.
// Anything else is removed. It runs when the stick is mounted (sweepSaveDataAtMount) and whenever
// the save code touches a folder.
// Symbolic links in a save folder are never followed, and not carried into a new generation.
// Emulation thread.

#include <filesystem>
#include <string>
#include <vector>

#include "psp_recomp.h"

namespace kt2rt::utility {

// One file of the new generation. The bytes stay the caller's during the call.
struct SaveFileImage {
    std::string name; // the entry's name in the folder, UTF-8
    const u8* data = nullptr;
    size_t size = 0;
};

struct CommitFailure {
    std::string file;     // the new file whose write failed; empty for a step of the folders
    bool noSpace = false; // the host said the volume is full
    std::string message;  // what failed, with the host's reason
};

// Afterwards the folder holds what it held, with the files given replaced or added (a later one
// of the same name wins) and the dropped names gone; a missing folder is created whole. On
// failure the folder is exactly as it was and failure (when given) says why.
bool commitSaveFolder(const std::filesystem::path& folder, const std::vector<SaveFileImage>& files,
                      const std::vector<std::string>& dropped, CommitFailure* failure = nullptr);

// Takes the folder off the stick in one rename, then removes what was renamed. False when the
// rename failed (the folder stays whole); incomplete says that some of the renamed copy could not
// be removed (it stays hidden and is swept later).
bool removeSaveFolder(const std::filesystem::path& folder, bool* incomplete = nullptr);

// Removes the leftovers directly inside the folder, except an old generation that was set aside
// and whose replacement (marked with its name) is not in place: that goes back under its name
// when the name is free, else it is kept as "<folder>.tmp-<pid>-<n>.kept", which no listing shows
// and no sweep removes. Nothing when it is no folder.
void sweepSaveLeftovers(const std::filesystem::path& folder);

// For tests: every write, sync, mode change, rename and exchange of the functions above asks the
// hook first; an answer other than None fails that call as the host would with a full volume, an
// I/O error or no support for it (an exchange then takes the path of hosts without one), without
// making it.
enum class CommitStep { Write, Sync, Chmod, Rename, Exchange };
enum class InjectedFault { None, NoSpace, Io, Unsupported };
using CommitFaultHook = InjectedFault (*)(CommitStep step, const std::filesystem::path& path);
void setCommitFaultHookForTesting(CommitFaultHook hook);

} // namespace kt2rt::utility

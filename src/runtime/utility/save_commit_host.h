#pragma once
// The host calls under commitSaveFolder (save_commit_posix.cpp, save_commit_win32.cpp). Each
// consults the test hook of save_commit.h before the call it names. None follows a symbolic link
// in its last component.

#include <filesystem>
#include <string>

#include "psp_recomp.h"
#include "runtime/utility/save_commit.h"

namespace kt2rt::utility::commit_host {

struct HostFault {
    bool noSpace = false;
    bool exists = false;      // the target name is taken
    bool unsupported = false; // the host or its file system cannot do this
    std::string message;
};

// The hook's answer for this call as the host's error code: noSpace, io or unsupported, 0 for
// none (save_commit.cpp).
long injectedError(CommitStep step, const std::filesystem::path& path, long noSpace, long io,
                   long unsupported);

unsigned long processId();

// Creates one new folder; fails (exists set) when the name is taken.
bool makeFolder(const std::filesystem::path& path, HostFault* fault);

// Creates the file, which must not exist, with the bytes, gives it the permissions of modeOf (a
// regular file, when not empty) and syncs it.
bool writeNewFile(const std::filesystem::path& path, const u8* data, size_t size,
                  const std::filesystem::path& modeOf, HostFault* fault);

// A regular file of the old generation into the new one: a hard link, or a synced copy where the
// host cannot link.
bool carryFile(const std::filesystem::path& from, const std::filesystem::path& to,
               HostFault* fault);

// Makes the folder's entries durable (a no-op where the host keeps its folders durable itself).
bool syncFolder(const std::filesystem::path& folder, HostFault* fault);

// Renames an entry to a name that must be free.
bool renameEntry(const std::filesystem::path& from, const std::filesystem::path& to,
                 HostFault* fault);

// Swaps two existing entries in one step; unsupported set where the host cannot.
bool exchangeEntries(const std::filesystem::path& a, const std::filesystem::path& b,
                     HostFault* fault);

} // namespace kt2rt::utility::commit_host

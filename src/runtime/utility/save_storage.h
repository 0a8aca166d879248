#pragma once
// The save folders on the memory stick: <memstick>/PSP/SAVEDATA/<game name><save name>, each with
// PARAM.SFO, the game's data file and optional ICON0.PNG, ICON1.PMF, PIC1.PNG and SND0.AT3. A save
// folder changes only as a whole (save_commit.h); listings never show what a change cut short
// leaves, and finding or listing a folder sweeps it away. Emulation thread; no state.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "psp_recomp.h"
#include "runtime/utility/sfo_table.h"

namespace kt2rt::utility {

// The memory stick counts space in clusters of 32 KB.
inline constexpr u64 kClusterSize = 0x8000;
inline constexpr u64 roundUpToCluster(u64 n) {
    return (n + kClusterSize - 1) & ~(kClusterSize - 1);
}

// The secure-file list kept in PARAM.SFO: 99 entries of 32 bytes, a NUL-terminated name of at
// most 13 bytes at the start of each; an entry starting with 0 is free.
inline constexpr u32 kFileListSize = 3168;
inline constexpr u32 kFileListEntrySize = 32;
inline constexpr u32 kFileListEntries = kFileListSize / kFileListEntrySize;
inline constexpr u32 kFileListNameBytes = 13;

// Whether a file-list entry names this file, comparing at most 13 bytes as C strings.
bool fileListNameEquals(const u8* entry, const std::string& name);

struct DirEntry {
    std::string name;     // UTF-8, last component
    u64 creationTime = 0; // FILETIME: 100 ns ticks since 1601, UTC
    u64 accessTime = 0;
    u64 writeTime = 0;
    u64 size = 0; // 0 for folders
    bool isDirectory = false;
};

std::filesystem::path saveDataRoot();
// Once when the memory stick is mounted, before any guest code runs: the leftovers of a save
// that was cut short are swept from the root, so an old save that it set aside is back under its
// name before the game's file calls look for it.
void sweepSaveDataAtMount();
// The save folder of that name in the root (see saveEntryPath), after sweeping the leftovers of
// the root and of that folder.
std::filesystem::path saveFolderPath(const std::string& folderName);

// A name that stays one entry of its own inside its folder: not "." or "..", no '/', '\\' or ':',
// no control bytes, bytes the host keeps (io::hostKeepsName), and no writer's temporary
// (files/temporary_name.h), which the sweeps would remove. The empty name passes (callers test
// emptiness themselves).
bool isValidSaveName(std::string_view name);

// A save folder name the operations accept: a valid save name that is not empty (the empty name
// would stand for the save-data root itself).
bool isSaveFolderName(std::string_view name);

// <folder>/<name> for a UTF-8 name. Names on the memory stick ignore ASCII case, as on the
// console: when no entry has the exact name, an existing one that differs only in case is taken
// (the smallest such name, so the choice does not depend on the listing order).
std::filesystem::path saveEntryPath(const std::filesystem::path& folder, const std::string& name);

// An existing folder that is neither a symbolic link nor a mount point: what a save folder must
// be before the save code reads, writes or removes anything in it.
bool isPlainFolder(const std::filesystem::path& path);
// A regular file itself, not a symbolic link to one.
bool isRegularFile(const std::filesystem::path& path);

// Entries of the folder (not descending), sorted by name bytes, temporaries and entries whose
// attributes cannot be read left out; the folder's leftovers are swept first. Empty when the path is no folder (isDirectory says which).
std::vector<DirEntry> listDirectory(const std::filesystem::path& path, bool* isDirectory = nullptr);

// The times, size and kind of one entry; false when they cannot be read. Host-specific.
bool readEntryAttributes(const std::filesystem::path& path, DirEntry& entry);

// True when the path is a mount point (a folder on another volume than its parent).
bool isMountPoint(const std::filesystem::path& path);

// The largest file a save may hold: all of guest RAM. No request can take a larger one, and
// holding it could exhaust the host.
inline constexpr u64 kMaxSaveFileBytes = 0x02000000;

// False when the file is no regular file (a symbolic link is not followed), cannot be opened or
// read, or is larger than kMaxSaveFileBytes.
bool readWholeFile(const std::filesystem::path& path, std::vector<u8>& bytes);

// Replaces the file by a synced temporary beside it; on failure the old file stays as it was and
// error, when given, names the file and the system's reason.
bool writeFileAtomic(const std::filesystem::path& path, const void* data, size_t size,
                     std::string* error = nullptr);

// <folder>/PARAM.SFO as a table; ok is true only when it was read and parsed whole. The entries
// before a damaged one are returned either way.
SfoTable readSaveSfo(const std::filesystem::path& folder, bool* ok = nullptr);

// The non-empty names of SAVEDATA_FILE_LIST, in entry order.
std::vector<std::string> readSecureFileList(const SfoTable& table);

// The 16-byte date record: year, month, day, hour, minute, second (u16 each), microsecond (u32),
// in local time. The caller has checked the guest range.
void writeGuestDateTime(u32 address, u64 fileTime);

} // namespace kt2rt::utility

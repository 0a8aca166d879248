#pragma once
// The memory stick: a host folder (runtimePaths().memstickDir) that devices ms0: and host0:
// share. Guest names are matched case-insensitively, as the console's FAT file system does; a
// new entry keeps the case the game gave. Nothing a guest path says can reach outside the folder.
// Emulation thread only.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "psp_recomp.h"
#include "runtime/io/io_path.h"

namespace kt2rt::io {

// The host entry a normalised path names inside the memory-stick folder (the folder itself for
// an empty path), joined component by component. Empty when the path is refused: no folder is
// set, a component is not a plain name (control bytes, ":", longer than 255 bytes, text the host
// would keep under other bytes: see hostKeepsName), or an existing component is a symbolic link
// (which could lead anywhere outside the folder).
std::filesystem::path hostPath(const IoPath& path);

// Whether the host names an entry by these very bytes: always on Linux; on Windows only for
// well-formed UTF-8, as other text would turn into U+FFFD and could meet another name's entry.
bool hostKeepsName(std::string_view name);

// False when the game may not make an entry of the path's last name: a writer's temporary
// (files/temporary_name.h), which listings hide and the save code's sweeps remove.
bool mayCreateEntry(const IoPath& path);

enum class HostKind { Missing, File, Folder, Unreadable };

// What lies at a host path; Unreadable when its state cannot be read.
HostKind hostKind(const std::filesystem::path& path);

// False when the size cannot be read (also for anything but a regular file).
bool hostFileSize(const std::filesystem::path& path, u64* size);

struct HostEntry {
    std::string name; // UTF-8
    bool isDir = false;
    u64 size = 0;
    bool sizeKnown = true;
};

// The folder's entries sorted by name, the temporaries of files/temporary_name.h left out (work in
// progress of the writers, never the game's); false when it cannot be listed.
bool listHostFolder(const std::filesystem::path& folder, std::vector<HostEntry>* entries);

// Creates the folder with every missing parent; true when it is a folder afterwards.
bool makeHostFolders(const std::filesystem::path& folder);

// Removes a file or an empty folder; true when something was removed.
bool removeHostEntry(const std::filesystem::path& path);

// Moves an entry, replacing a file of the new name and copying when the host cannot rename
// across volumes.
bool moveHostEntry(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kt2rt::io

// Entry attributes from GetFileAttributesExW, whose times are FILETIMEs already.

#include "runtime/utility/save_storage.h"

#include <windows.h>

namespace kt2rt::utility {
namespace {

u64 fileTimeOf(const FILETIME& t) {
    return (static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

} // namespace

bool readEntryAttributes(const std::filesystem::path& path, DirEntry& entry) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size =
        entry.isDirectory ? 0 : (static_cast<u64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.writeTime = fileTimeOf(data.ftLastWriteTime);
    entry.accessTime = fileTimeOf(data.ftLastAccessTime);
    entry.creationTime = fileTimeOf(data.ftCreationTime);
    return true;
}

bool isMountPoint(const std::filesystem::path& path) {
    // A folder is a mount point when it is the root of its volume, or a reparse point (a mounted
    // volume or a junction to elsewhere).
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    wchar_t volume[MAX_PATH + 1] = {};
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec || !::GetVolumePathNameW(full.c_str(), volume, MAX_PATH)) return false;
    return std::filesystem::path(volume).lexically_normal() == (full / "").lexically_normal();
}

} // namespace kt2rt::utility

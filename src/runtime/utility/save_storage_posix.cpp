// Entry attributes from statx, with the birth time where the file system keeps one (the
// modification time stands in where it does not).

#include "runtime/utility/save_storage.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kt2rt::utility {
namespace {

u64 fileTimeOf(const statx_timestamp& t) {
    if (t.tv_sec < -11644473600LL) return 0;
    return static_cast<u64>(t.tv_sec + 11644473600LL) * 10000000u + t.tv_nsec / 100u;
}

} // namespace

bool readEntryAttributes(const std::filesystem::path& path, DirEntry& entry) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
    entry.isDirectory = S_ISDIR(st.stx_mode);
    entry.size = entry.isDirectory ? 0 : st.stx_size;
    entry.writeTime = fileTimeOf(st.stx_mtime);
    entry.accessTime = fileTimeOf(st.stx_atime);
    entry.creationTime = (st.stx_mask & STATX_BTIME) ? fileTimeOf(st.stx_btime) : entry.writeTime;
    return true;
}

bool isMountPoint(const std::filesystem::path& path) {
    struct stat self {};
    struct stat parent {};
    if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    const std::filesystem::path up = path / "..";
    if (::stat(up.c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

} // namespace kt2rt::utility

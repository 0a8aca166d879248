#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/folder_lock.h"
#include "launcher/launcher_utils.h"

namespace kt2l {

bool FolderLock::tryLock(const std::filesystem::path& lockFile, bool& busy, std::string& error) {
    unlock();
    busy = false;
    int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = systemErrorText(errno);
        return false;
    }
    // flock belongs to the open file description: a second open in this process is refused too.
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int err = errno;
        close(fd);
        busy = err == EWOULDBLOCK;
        error = systemErrorText(err);
        return false;
    }
    fd_ = fd;
    return true;
}

void FolderLock::unlock() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace kt2l

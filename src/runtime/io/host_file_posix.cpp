/*
 * Opens, closes and moves the bytes of a HostFile through POSIX descriptors. open turns the access
 * and disposition into flags and stores the descriptor in fd_ only once it is known to be a
 * regular file, so the other methods need just the sign of fd_ to tell open from closed. read and
 * write loop until the whole count is moved, and together with seek they share the one position
 * the kernel keeps for the descriptor.
 */
#include "runtime/io/host_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt2rt::io {
namespace {

// Expects access already raised by accessFor, so that O_TRUNC is not paired with O_RDONLY.
int openFlags(HostAccess access, HostCreate create) {
    // The last component is never followed: a link on the memory stick could lead outside it.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (access) {
    case HostAccess::Read:
        flags |= O_RDONLY;
        break;
    case HostAccess::Write:
        flags |= O_WRONLY;
        break;
    case HostAccess::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    switch (create) {
    case HostCreate::OpenExisting:
        break;
    case HostCreate::TruncateExisting:
        flags |= O_TRUNC;
        break;
    case HostCreate::OpenAlways:
        flags |= O_CREAT;
        break;
    case HostCreate::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case HostCreate::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    }
    return flags;
}

} // namespace

bool HostFile::open(const std::filesystem::path& path, HostAccess access, HostCreate create,
                    HostError* error) {
    close();
    // O_TRUNC on a read-only descriptor is unspecified.
    access = accessFor(access, create);
    int fd = ::open(path.c_str(), openFlags(access, create), 0666);
    if (fd < 0) {
        if (error) *error = {errno, errno == EEXIST, errno == EMFILE || errno == ENFILE};
        return false;
    }
    // Opening a folder read-only succeeds on POSIX, so the kind is checked afterwards, on the
    // descriptor and not on the path, which could change in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = {EISDIR, false, false};
        return false;
    }
    fd_ = fd;
    return true;
}

bool HostFile::closeHandle() { return ::close(fd_) == 0; }

s64 HostFile::read(void* dest, u64 count) {
    if (fd_ < 0) return -1;
    u64 done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, static_cast<char*>(dest) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes answers those bytes: 4096 read, then a failure, gives 4096,
        // not -1.
        if (n < 0) return done > 0 ? static_cast<s64>(done) : -1;
        if (n == 0) break;
        done += static_cast<u64>(n);
    }
    return static_cast<s64>(done);
}

s64 HostFile::write(const void* src, u64 count) {
    if (fd_ < 0) return -1;
    u64 done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, static_cast<const char*>(src) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure here, unlike in read, or the loop could spin without progress.
        if (n <= 0) return done > 0 ? static_cast<s64>(done) : -1;
        done += static_cast<u64>(n);
    }
    return static_cast<s64>(done);
}

s64 HostFile::seek(s64 offset, int whence) {
    if (fd_ < 0) return -1;
    const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
    return at < 0 ? -1 : static_cast<s64>(at);
}

} // namespace kt2rt::io

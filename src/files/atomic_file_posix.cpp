/*
 * Replaces a file by filling an exclusively created temporary file beside it and renaming that
 * over the target. Errors travel as errno numbers, where 0 means success, and become text only in
 * fail. Before each step that can be made to fail, the injected error is asked for, and a nonzero
 * answer takes the place of the system call's own. The order matters: permissions, bytes, sync,
 * close, rename, then the folder sync.
 */
#include "files/atomic_file.h"
#include "files/atomic_file_platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

bool fail(std::string* error, const std::string& what, int err) {
    if (error != nullptr) *error = what + ": " + std::generic_category().message(err);
    return false;
}

// The injected fault as the host's error number, 0 for none.
int injected(AtomicStep step, const std::filesystem::path& path) {
    return static_cast<int>(atomicInjectedError(step, path, ENOSPC, EIO));
}

// 0, or the error number of the write that failed.
int writeAll(int fd, const std::filesystem::path& path, std::string_view bytes) {
    // A write may take only part of the bytes, so the loop drops what was taken and goes on. Empty
    // input writes nothing and succeeds.
    while (!bytes.empty()) {
        if (const int err = injected(AtomicStep::Write, path)) return err;
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? EIO : errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Syncing the folder puts the rename itself on the disk. It returns no error, because by then the
// new file is already in place.
void syncFolder(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error, FileSync sync) {
    const bool durable = sync == FileSync::Durable;
    const std::filesystem::path target = atomicReplacedFile(path);
    std::filesystem::path temporary;
    int fd = -1;
    // O_EXCL refuses a name that is already there, perhaps left by an earlier process with the
    // same pid. Each pass takes a new serial, and the 101st failure is final.
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = atomicTemporaryName(target, static_cast<unsigned long>(::getpid()));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            return fail(error, "Cannot create " + temporary.string(), errno);
        }
    }
    // Callers close fd first. The error number is passed in by value, so unlink cannot change what
    // is reported.
    auto abandon = [&](const std::string& what, int err) {
        ::unlink(temporary.c_str());
        return fail(error, what, err);
    };
    // The new file takes the old one's permissions.
    struct stat old {};
    struct stat made {};
    // Skipped when there is no old file. With a umask of 022 the new file starts as 0644, so an
    // old mode of 0600 needs the change, made before any byte is written.
    if (::stat(target.c_str(), &old) == 0 && ::fstat(fd, &made) == 0 &&
        (made.st_mode & 07777) != (old.st_mode & 07777)) {
        int err = injected(AtomicStep::Chmod, temporary);
        if (err == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
        if (err != 0) {
            ::close(fd);
            return abandon("Cannot set the permissions of " + temporary.string(), err);
        }
    }
    int err = writeAll(fd, temporary, bytes);
    if (err == 0 && durable) {
        // Synced before the rename, or a power cut could leave the target's name on a file whose
        // bytes never reached the disk.
        err = injected(AtomicStep::Sync, temporary);
        if (err == 0 && ::fsync(fd) != 0) err = errno;
    }
    if (err != 0) {
        ::close(fd);
        return abandon("Cannot write " + temporary.string(), err);
    }
    err = injected(AtomicStep::Close, temporary);
    // Closed even when a fault is injected, so the descriptor is not leaked; the earlier error is
    // the one kept.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return abandon("Cannot write " + temporary.string(), err);
    if (!atomicHookLetsReplace(temporary)) {
        return abandon("Interrupted before replacing " + target.string(), EINTR);
    }
    err = injected(AtomicStep::Rename, target);
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) return abandon("Cannot replace " + target.string(), err);
    if (durable) syncFolder(target);
    return true;
}

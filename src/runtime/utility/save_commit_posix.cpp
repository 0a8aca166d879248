// The commit's host calls on POSIX: files opened with O_EXCL | O_NOFOLLOW, fsync of files and
// folders, and renameat2 with RENAME_EXCHANGE (or RENAME_NOREPLACE) for the switch.

#include "runtime/utility/save_commit_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/core/runtime_paths.h"

namespace kt2rt::utility::commit_host {
namespace fs = std::filesystem;
namespace {

// The injected fault as the host's error number, 0 for none.
int injected(CommitStep step, const fs::path& path) {
    // The hook is handed this host's own numbers, so an injected fault runs through the same error
    // paths as a real errno.
    return static_cast<int>(injectedError(step, path, ENOSPC, EIO, EOPNOTSUPP));
}

// Sorts err into flags that a caller can test without knowing host numbers. An error outside the
// three groups, such as EACCES, leaves every flag false and only fills the message. The answer is
// always false, so callers can return it directly.
bool fail(HostFault* fault, const std::string& what, const fs::path& path, int err) {
    fault->noSpace = err == ENOSPC || err == EDQUOT;
    fault->exists = err == EEXIST;
    fault->unsupported = err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
    fault->message = what + " " + pathToUtf8(path) + ": " + std::strerror(err);
    return false;
}

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    // Takes ownership of fd. A negative number from a failed open is accepted, and callers test
    // get() for it.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, the second time perhaps hitting a descriptor
    // opened since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and answers the error number of the close, 0 when it went well.
    int close() {
        const int fd = fd_;
        // Cleared before the close, so the destructor cannot close the number again even when the
        // close reports an error.
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Loops because write may take less than asked: of 100000 bytes with 60000 taken, the next round
// starts at offset 60000 with 40000 left. Size 0 succeeds without a write.
int writeAll(int fd, const fs::path& path, const u8* data, size_t size) {
    while (size > 0) {
        // Asked in each round, so a fault can also strike partway through a long file.
        if (const int err = injected(CommitStep::Write, path)) return err;
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so EIO stands in for it; going on could loop forever.
        if (n <= 0) return n == 0 ? EIO : errno;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int syncDescriptor(int fd, const fs::path& path) {
    if (const int err = injected(CommitStep::Sync, path)) return err;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Fills a new file from the open descriptor in, syncs it and closes it.
bool finishNewFile(Descriptor& out, const fs::path& path, mode_t mode, bool setMode,
                   HostFault* fault, int (*fill)(int fd, const fs::path& path, void* context),
                   void* context) {
    // The function pointer lets bytes in memory and an open source file share the steps that
    // follow. On failure the file stays behind, and the caller unlinks it.
    int err = fill(out.get(), path, context);
    if (err != 0) return fail(fault, "Cannot write", path, err);
    // The umask cuts the mode given to open but not the one given to fchmod, so the bits come out
    // exact. This precedes the sync so that the sync covers the mode too.
    if (setMode) {
        err = injected(CommitStep::Chmod, path);
        if (err == 0 && ::fchmod(out.get(), mode) != 0) err = errno;
        if (err != 0) return fail(fault, "Cannot set the permissions of", path, err);
    }
    if ((err = syncDescriptor(out.get(), path)) != 0) return fail(fault, "Cannot sync", path, err);
    // Some file systems report a failed write only at close, so its result counts.
    if ((err = out.close()) != 0) return fail(fault, "Cannot write", path, err);
    return true;
}

// O_EXCL refuses a name that exists, even a dangling link. A caller that unlinks after a later
// failure therefore removes only a file it made itself.
int openNew(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Carries pointer and length through the single context argument; it does not own the data.
struct Bytes {
    const u8* data;
    size_t size;
};

int fillWithBytes(int fd, const fs::path& path, void* context) {
    const Bytes* bytes = static_cast<const Bytes*>(context);
    return writeAll(fd, path, bytes->data, bytes->size);
}

// Copies from the current offset of the descriptor behind context up to the end, 64 KB at a time.
// The source descriptor stays the caller's to close.
int fillFromFile(int fd, const fs::path& path, void* context) {
    const int in = *static_cast<const int*>(context);
    u8 buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int err = writeAll(fd, path, buffer, static_cast<size_t>(n))) return err;
    }
}

} // namespace

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

// Makes one level only, so the parent must exist. A name already taken sets fault->exists.
bool makeFolder(const fs::path& path, HostFault* fault) {
    if (::mkdir(path.c_str(), 0777) != 0) return fail(fault, "Cannot create", path, errno);
    return true;
}

// The new file takes the permissions of modeOf. When that is empty, missing or not a regular file,
// the umask default stays.
bool writeNewFile(const fs::path& path, const u8* data, size_t size, const fs::path& modeOf,
                  HostFault* fault) {
    Descriptor out(openNew(path));
    if (out.get() < 0) return fail(fault, "Cannot create", path, errno);
    struct stat old {};
    const bool setMode =
        !modeOf.empty() && ::lstat(modeOf.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    Bytes bytes{data, size};
    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
    if (finishNewFile(out, path, old.st_mode & 07777, setMode, fault, fillWithBytes, &bytes)) {
        return true;
    }
    ::unlink(path.c_str());
    return false;
}

// A hard link carries the file without copying data. Both names then share one inode, so a write
// in place through either would change both.
bool carryFile(const fs::path& from, const fs::path& to, HostFault* fault) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    const int linkError = errno;
    // These errors say that a link cannot be made here, while a copy still may work. Others, such
    // as EEXIST for a taken target, end the call.
    if (linkError != EXDEV && linkError != EPERM && linkError != EMLINK && linkError != ENOTSUP &&
        linkError != EOPNOTSUPP) {
        return fail(fault, "Cannot link", to, linkError);
    }
    // A file system without hard links: a copy, synced like a new file.
    Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return fail(fault, "Cannot read", from, errno);
    Descriptor out(openNew(to));
    if (out.get() < 0) return fail(fault, "Cannot create", to, errno);
    int source = in.get();
    if (finishNewFile(out, to, st.st_mode & 07777, true, fault, fillFromFile, &source)) return true;
    ::unlink(to.c_str());
    return false;
}

// Syncing a file need not make its name durable; the entry belongs to the folder, which is synced
// here.
bool syncFolder(const fs::path& folder, HostFault* fault) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(fault, "Cannot open", folder, errno);
    if (const int err = syncDescriptor(fd.get(), folder))
        return fail(fault, "Cannot sync", folder, err);
    return true;
}

// Refuses a target that exists, since a plain rename would silently replace a file or an empty
// folder.
bool renameEntry(const fs::path& from, const fs::path& to, HostFault* fault) {
    if (const int err = injected(CommitStep::Rename, to))
        return fail(fault, "Cannot rename to", to, err);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // No RENAME_NOREPLACE on this file system: test, then rename (one writer, the emulation
        // thread, owns these names).
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return fail(fault, "Cannot rename to", to, EEXIST);
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        err = errno;
    }
    return fail(fault, "Cannot rename to", to, err);
}

// Swaps two existing entries in one step, so neither name is ever missing. There is no fallback
// here: EINVAL or ENOSYS sets fault->unsupported for the caller to act on.
bool exchangeEntries(const fs::path& a, const fs::path& b, HostFault* fault) {
    if (const int err = injected(CommitStep::Exchange, b))
        return fail(fault, "Cannot exchange", b, err);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    return fail(fault, "Cannot exchange", b, errno);
}

} // namespace kt2rt::utility::commit_host

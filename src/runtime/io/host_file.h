#pragma once
// One open file of the host's file system, for the memory-stick device. The handle belongs to
// the object and is closed with it. Emulation thread only.

#include <filesystem>

#include "psp_recomp.h"

namespace kt2rt::io {

enum class HostAccess { Read, Write, ReadWrite };

enum class HostCreate {
    OpenExisting,     // fails when missing
    TruncateExisting, // fails when missing
    OpenAlways,       // opens or creates
    CreateAlways,     // truncates or creates
    CreateNew,        // fails when it exists
};

// Why an open failed: the host's error number, whether it said the file exists, and whether the
// process or the system has no file descriptor left.
struct HostError {
    int code = 0;
    bool exists = false;
    bool tooMany = false;
};

class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(HostFile&& other) noexcept;
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Only regular files open; a folder is refused like a missing file.
    bool open(const std::filesystem::path& path, HostAccess access, HostCreate create,
              HostError* error);
    bool isOpen() const { return fd_ >= 0; }
    // False when the host reports an error at the close: a delayed write that failed. The file is
    // closed either way; closing a closed file answers true.
    bool close();

    // Bytes moved, or -1 when the host refuses; the file's own position advances.
    s64 read(void* dest, u64 count);
    s64 write(const void* src, u64 count);
    // whence 0 start, 1 current position, anything else end; the new position or -1.
    s64 seek(s64 offset, int whence);

private:
    // Truncating needs write access: the access an open with this disposition asks the host for.
    static HostAccess accessFor(HostAccess access, HostCreate create);
    // The system's close of the open handle; false when it reports an error.
    bool closeHandle();

    int fd_ = -1;
};

// For tests: the next close of a host file reports an error, as a disk that failed a delayed
// write would (the file is closed all the same).
void failNextHostCloseForTesting();

} // namespace kt2rt::io

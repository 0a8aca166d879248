// Host files through CreateFileW; the handle is kept as a C runtime descriptor, so the object
// looks the same as on Linux. Errors carry the system's error code.

#include "runtime/io/host_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace kt2rt::io {
namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

DWORD disposition(HostCreate create) {
    switch (create) {
    case HostCreate::OpenExisting:
        return OPEN_EXISTING;
    case HostCreate::TruncateExisting:
        return TRUNCATE_EXISTING;
    case HostCreate::OpenAlways:
        return OPEN_ALWAYS;
    case HostCreate::CreateAlways:
        return CREATE_ALWAYS;
    case HostCreate::CreateNew:
        return CREATE_NEW;
    }
    return OPEN_EXISTING;
}

// Moves count bytes in pieces a DWORD can count: the bytes moved, or -1 when the first piece
// fails. A read stops at the end of the file; a write that moves nothing is a failure.
s64 transfer(HANDLE handle, char* at, u64 count, bool writing) {
    u64 done = 0;
    while (done < count) {
        const u64 left = count - done;
        const DWORD piece = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        const BOOL ok = writing ? ::WriteFile(handle, at + done, piece, &n, nullptr)
                                : ::ReadFile(handle, at + done, piece, &n, nullptr);
        if (!ok || (writing && n == 0)) return done > 0 ? static_cast<s64>(done) : -1;
        if (n == 0) break;
        done += n;
    }
    return static_cast<s64>(done);
}

} // namespace

bool HostFile::open(const std::filesystem::path& path, HostAccess access, HostCreate create,
                    HostError* error) {
    close();
    access = accessFor(access, create);
    const DWORD desired = access == HostAccess::Read    ? GENERIC_READ
                          : access == HostAccess::Write ? GENERIC_WRITE
                                                        : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle =
        ::CreateFileW(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition(create), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (error)
            *error = {static_cast<int>(err),
                      err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS,
                      err == ERROR_TOO_MANY_OPEN_FILES};
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        if (error) *error = {ERROR_DIRECTORY, false, false};
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        // The C runtime's descriptor table is full.
        if (error) *error = {ERROR_TOO_MANY_OPEN_FILES, false, true};
        return false;
    }
    fd_ = fd;
    return true;
}

bool HostFile::closeHandle() { return ::_close(fd_) == 0; }

s64 HostFile::read(void* dest, u64 count) {
    if (fd_ < 0) return -1;
    return transfer(handleOf(fd_), static_cast<char*>(dest), count, false);
}

s64 HostFile::write(const void* src, u64 count) {
    if (fd_ < 0) return -1;
    return transfer(handleOf(fd_), const_cast<char*>(static_cast<const char*>(src)), count, true);
}

s64 HostFile::seek(s64 offset, int whence) {
    if (fd_ < 0) return -1;
    const DWORD how = whence == 0 ? FILE_BEGIN : whence == 1 ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(handleOf(fd_), distance, &at, how)) return -1;
    return static_cast<s64>(at.QuadPart);
}

} // namespace kt2rt::io

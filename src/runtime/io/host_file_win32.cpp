// Host files through CreateFileW; the handle is kept as a C runtime descriptor, so the object
// looks the same as on Linux. Errors carry the system's error code.

#include "runtime/io/host_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <utility>

namespace kt2rt::io {
namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

DWORD disposition(HostCreate create) {
    switch (create) {
    case HostCreate::OpenExisting: return OPEN_EXISTING;
    case HostCreate::TruncateExisting: return TRUNCATE_EXISTING;
    case HostCreate::OpenAlways: return OPEN_ALWAYS;
    case HostCreate::CreateAlways: return CREATE_ALWAYS;
    case HostCreate::CreateNew: return CREATE_NEW;
    }
    return OPEN_EXISTING;
}

} // namespace

HostFile::~HostFile() { close(); }

HostFile::HostFile(HostFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool HostFile::open(const std::filesystem::path& path, HostAccess access, HostCreate create,
                    HostError* error) {
    close();
    // Truncating needs write access.
    if (access == HostAccess::Read &&
        (create == HostCreate::TruncateExisting || create == HostCreate::CreateAlways)) {
        access = HostAccess::ReadWrite;
    }
    const DWORD desired = access == HostAccess::Read    ? GENERIC_READ
                          : access == HostAccess::Write ? GENERIC_WRITE
                                                        : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle = ::CreateFileW(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, disposition(create), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (error) *error = {static_cast<int>(err), err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS};
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        if (error) *error = {ERROR_DIRECTORY, false};
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        if (error) *error = {ERROR_TOO_MANY_OPEN_FILES, false};
        return false;
    }
    fd_ = fd;
    return true;
}

void HostFile::close() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

s64 HostFile::read(void* dest, u64 count) {
    if (fd_ < 0) return -1;
    u64 done = 0;
    while (done < count) {
        const u64 left = count - done;
        const DWORD piece = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::ReadFile(handleOf(fd_), static_cast<char*>(dest) + done, piece, &n, nullptr)) {
            return done > 0 ? static_cast<s64>(done) : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return static_cast<s64>(done);
}

s64 HostFile::write(const void* src, u64 count) {
    if (fd_ < 0) return -1;
    u64 done = 0;
    while (done < count) {
        const u64 left = count - done;
        const DWORD piece = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::WriteFile(handleOf(fd_), static_cast<const char*>(src) + done, piece, &n, nullptr) || n == 0) {
            return done > 0 ? static_cast<s64>(done) : -1;
        }
        done += n;
    }
    return static_cast<s64>(done);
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

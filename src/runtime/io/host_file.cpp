// The parts of HostFile that are the same on every system; host_file_posix.cpp and
// host_file_win32.cpp open, close and move the bytes.
#include "runtime/io/host_file.h"

#include <atomic>
#include <utility>

namespace kt2rt::io {
namespace {

std::atomic<bool> gFailNextClose{false};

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

bool HostFile::close() {
    if (fd_ < 0) return true;
    const bool closed = closeHandle();
    fd_ = -1;
    return !gFailNextClose.exchange(false) && closed;
}

void failNextHostCloseForTesting() { gFailNextClose.store(true); }

HostAccess HostFile::accessFor(HostAccess access, HostCreate create) {
    const bool truncates =
        create == HostCreate::TruncateExisting || create == HostCreate::CreateAlways;
    return access == HostAccess::Read && truncates ? HostAccess::ReadWrite : access;
}

} // namespace kt2rt::io

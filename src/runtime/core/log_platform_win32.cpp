/*
 * Implements the platform layer for Windows on raw system handles, so that log writes pass stream
 * buffers; both write functions share one loop, which gives up silently at the first failure.
 */
#include "runtime/core/log_platform.h"

#include <windows.h>
#include <io.h>

namespace kt2rt {
namespace {

// The runtime's statics are made on the thread that loads it: the process's first.
const DWORD gMainThread = ::GetCurrentThreadId();

void writeAll(HANDLE handle, const char* data, std::size_t size) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, which a 64-bit size can overflow, so data goes out in
        // pieces of at most 256 MiB: 600 MiB takes three calls, of 256, 256 and 88.
        const DWORD piece = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        if (!::WriteFile(handle, data, piece, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

} // namespace

// Adding 1 keeps the token nonzero even for a thread id of 0.
std::uintptr_t currentThreadToken() {
    return static_cast<std::uintptr_t>(::GetCurrentThreadId()) + 1;
}

void writeStandardError(const char* data, std::size_t size) {
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), data, size);
}

void writeFileHandle(std::intptr_t handle, const char* data, std::size_t size) {
    if (handle != -1) writeAll(reinterpret_cast<HANDLE>(handle), data, size);
}

bool onMainThread() { return ::GetCurrentThreadId() == gMainThread; }

void sleepMillis(int ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

// Not for signal handlers.

std::intptr_t fileHandle(std::FILE* file) {
    const int fd = file != nullptr ? ::_fileno(file) : -1;
    return fd >= 0 ? ::_get_osfhandle(fd) : -1;
}

bool desktopAvailable() { return true; }

void atFork(void (*)(), void (*)(), void (*)()) {}

} // namespace kt2rt

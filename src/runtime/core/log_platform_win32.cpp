// inSignalHandler() lives with the exception handler in crash_handler_win32.cpp.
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
        const DWORD piece = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        if (!::WriteFile(handle, data, piece, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

} // namespace

std::uintptr_t currentThreadToken() {
    return static_cast<std::uintptr_t>(::GetCurrentThreadId()) + 1;
}

void writeStandardError(const char* data, std::size_t size) {
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), data, size);
}

void writeFileDirect(std::FILE* file, const char* data, std::size_t size) {
    const int fd = ::_fileno(file);
    if (fd < 0) return;
    writeAll(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), data, size);
}

bool onMainThread() { return ::GetCurrentThreadId() == gMainThread; }

void sleepMillis(int ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

// Not for signal handlers.

bool desktopAvailable() { return true; }

void atFork(void (*)(), void (*)(), void (*)()) {}

} // namespace kt2rt

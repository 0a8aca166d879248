#include <windows.h>

#include "launcher/folder_lock.h"
#include "launcher/launcher_utils.h"

namespace kt2l {

bool FolderLock::tryLock(const std::filesystem::path& lockFile, bool& busy, std::string& error) {
    unlock();
    busy = false;
    // No sharing: while this handle is open no other process (nor this one) opens the file; the
    // system closes it when the process ends in any way.
    HANDLE h = CreateFileW(lockFile.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        busy = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
        error = systemErrorText(static_cast<int>(err));
        return false;
    }
    handle_ = h;
    return true;
}

void FolderLock::unlock() {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

} // namespace kt2l

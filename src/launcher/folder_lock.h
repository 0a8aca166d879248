// An advisory lock on a file in a folder, held while a build writes to that install folder, so
// two launchers never build into the same folder at once. The system drops it when the process
// ends in any way, so a crashed build leaves no stale lock behind.
#pragma once

#include <filesystem>
#include <string>

namespace kt2l {

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { unlock(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Creates the lock file when needed and takes the lock without waiting. False when another
    // process holds it (`busy` set) or the file cannot be opened (`error` holds the system text).
    bool tryLock(const std::filesystem::path& lockFile, bool& busy, std::string& error);
    void unlock();

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace kt2l

// The commit's host calls on Windows: files created with CREATE_NEW and flushed, hard links with
// CreateHardLinkW (copies where the volume has none), renames with MoveFileExW write-through.
// Windows cannot exchange two folders, so the commit sets the old folder aside and moves the new
// one in (see save_commit.h); NTFS keeps folder entries durable itself, so syncing a folder only
// asks the test hook.

#include "runtime/utility/save_commit_host.h"

#include <windows.h>

#include <system_error>

#include "runtime/core/runtime_paths.h"

namespace kt2rt::utility::commit_host {
namespace fs = std::filesystem;
namespace {

// The injected fault as the system's error code, 0 for none.
DWORD injected(CommitStep step, const fs::path& path) {
    // The three codes are in GetLastError's numbering, so fail() sorts an injected fault like a
    // real one.
    return static_cast<DWORD>(
        injectedError(step, path, ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_NOT_SUPPORTED));
}

// The error comes in as a value, so building the message cannot disturb it. Callers read
// GetLastError before any other system call can replace it.
bool fail(HostFault* fault, const std::string& what, const fs::path& path, DWORD err) {
    fault->noSpace = err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
    fault->exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    fault->unsupported = err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION;
    fault->message = what + " " + pathToUtf8(path) + ": " +
                     std::system_category().message(static_cast<int>(err));
    return false;
}

// Owns one handle from CreateFileW, which reports failure as INVALID_HANDLE_VALUE and not as null;
// the same value marks a handle already closed.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

// Answers 0 or the system error. Each round moves on by what was really written, so a short write
// is continued.
DWORD writeAll(HANDLE file, const fs::path& path, const u8* data, size_t size) {
    while (size > 0) {
        if (const DWORD err = injected(CommitStep::Write, path)) return err;
        // WriteFile takes a 32-bit length, and a plain cast would turn 4 GB into 0. Pieces stop at
        // 256 MB, so 600 MB goes out as 256, 256 and 88.
        const DWORD piece = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, piece, &written, nullptr)) return ::GetLastError();
        // Success with nothing written would repeat without end, so it counts as a fault.
        if (written == 0) return ERROR_WRITE_FAULT;
        data += written;
        size -= written;
    }
    return 0;
}

// FlushFileBuffers needs the handle open and writable, so the flush comes before the close.
bool flushAndClose(Handle& file, const fs::path& path, HostFault* fault) {
    DWORD err = injected(CommitStep::Sync, path);
    if (err == 0 && !::FlushFileBuffers(file.get())) err = ::GetLastError();
    if (err != 0) return fail(fault, "Cannot sync", path, err);
    if (!file.close()) return fail(fault, "Cannot write", path, ::GetLastError());
    return true;
}

} // namespace

unsigned long processId() { return ::GetCurrentProcessId(); }

// Creates the last component only; an existing name fails and sets fault->exists.
bool makeFolder(const fs::path& path, HostFault* fault) {
    if (!::CreateDirectoryW(path.c_str(), nullptr))
        return fail(fault, "Cannot create", path, ::GetLastError());
    return true;
}

// The path whose mode would be copied goes unused here, and the file gets normal attributes.
// CREATE_NEW refuses an existing name, and share mode 0 keeps others from opening the file until
// it is closed.
bool writeNewFile(const fs::path& path, const u8* data, size_t size, const fs::path&,
                  HostFault* fault) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return fail(fault, "Cannot create", path, ::GetLastError());
    if (const DWORD err = writeAll(file.get(), path, data, size)) {
        // With share mode 0 the file cannot be deleted while this handle is open, so it is closed
        // first.
        file.close();
        ::DeleteFileW(path.c_str());
        return fail(fault, "Cannot write", path, err);
    }
    if (flushAndClose(file, path, fault)) return true;
    ::DeleteFileW(path.c_str());
    return false;
}

// CreateHardLinkW takes the new name first, the reverse of this function's order. Any failure to
// link leads on to the copy.
bool carryFile(const fs::path& from, const fs::path& to, HostFault* fault) {
    if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
    // A volume without hard links (FAT): a copy, flushed like a new file.
    if (injected(CommitStep::Write, to) != 0 || !::CopyFileW(from.c_str(), to.c_str(), TRUE)) {
        const DWORD err = ::GetLastError();
        return fail(fault, "Cannot copy to", to, err == 0 ? ERROR_WRITE_FAULT : err);
    }
    // CopyFileW leaves no handle to flush, so the copy is opened again, with write access because
    // the flush requires it.
    Handle file(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || !flushAndClose(file, to, fault)) {
        if (file.get() == INVALID_HANDLE_VALUE) fail(fault, "Cannot open", to, ::GetLastError());
        ::DeleteFileW(to.c_str());
        return false;
    }
    return true;
}

// No folder is opened; asking the hook lets a sync failure be injected at this step on Windows
// too.
bool syncFolder(const fs::path& folder, HostFault* fault) {
    if (const DWORD err = injected(CommitStep::Sync, folder))
        return fail(fault, "Cannot sync", folder, err);
    return true;
}

// Without MOVEFILE_REPLACE_EXISTING a taken target makes the move fail, and without
// MOVEFILE_COPY_ALLOWED so does a file move to another volume. Write-through returns only after
// the move has reached the disk.
bool renameEntry(const fs::path& from, const fs::path& to, HostFault* fault) {
    DWORD err = injected(CommitStep::Rename, to);
    if (err == 0 && !::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        err = ::GetLastError();
    if (err != 0) return fail(fault, "Cannot rename to", to, err);
    return true;
}

// Fails each time with fault->unsupported set, which tells the caller to switch folders another
// way.
bool exchangeEntries(const fs::path&, const fs::path& b, HostFault* fault) {
    return fail(fault, "Cannot exchange", b, ERROR_NOT_SUPPORTED);
}

} // namespace kt2rt::utility::commit_host

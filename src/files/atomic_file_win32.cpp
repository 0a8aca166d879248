// The whole-file replace on Windows: a temporary file beside the target, flushed, then moved over
// it with MoveFileExW (write-through, so the rename itself is on the disk when it returns).

#include "files/atomic_file.h"

#include <windows.h>

#include <system_error>

#include "files/atomic_file_platform.h"

namespace {

bool fail(std::string* error, const std::string& what, DWORD err) {
    if (error != nullptr)
        *error = what + ": " + std::system_category().message(static_cast<int>(err));
    return false;
}

// The injected fault as the system's error code, 0 for none.
DWORD injected(AtomicStep step, const std::filesystem::path& path) {
    return static_cast<DWORD>(atomicInjectedError(step, path, ERROR_DISK_FULL, ERROR_WRITE_FAULT));
}

// 0, or the error code of the write that failed.
DWORD writeAll(HANDLE file, const std::filesystem::path& path, std::string_view bytes) {
    while (!bytes.empty()) {
        if (const DWORD err = injected(AtomicStep::Write, path)) return err;
        // WriteFile takes a 32-bit count, so large input goes in pieces of at most 256 MiB: 600
        // MiB is written as 256, 256 and 88.
        const DWORD piece =
            bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) return ::GetLastError();
        // A successful call that wrote nothing would repeat forever, so it counts as a failure.
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

} // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error, FileSync sync) {
    const bool durable = sync == FileSync::Durable;
    const std::filesystem::path target = atomicReplacedFile(path);
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses an existing name, and the next pass tries another serial. Any other error
    // ends the search at once, as does the 101st clash.
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = atomicTemporaryName(target, ::GetCurrentProcessId());
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Read straight after the failed call, before building the message can overwrite it.
            const DWORD err = ::GetLastError();
            if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt >= 100) {
                return fail(error, "Cannot create " + temporary.string(), err);
            }
        }
    }
    // The file must be closed before this runs: it was opened without sharing, so DeleteFileW
    // would fail on an open handle.
    auto abandon = [&](const std::string& what, DWORD err) {
        ::DeleteFileW(temporary.c_str());
        return fail(error, what, err);
    };
    DWORD err = writeAll(file, temporary, bytes);
    if (err == 0 && durable) {
        // The flush comes before the move, so the target's name never passes to bytes that are
        // still only in the cache.
        err = injected(AtomicStep::Sync, temporary);
        if (err == 0 && !::FlushFileBuffers(file)) err = ::GetLastError();
    }
    if (err != 0) {
        ::CloseHandle(file);
        return abandon("Cannot write " + temporary.string(), err);
    }
    err = injected(AtomicStep::Close, temporary);
    // The handle is closed even when a fault is injected, and an earlier error is kept. It has to
    // be closed before the move as well, since the open, unshared handle would block it.
    if (!::CloseHandle(file) && err == 0) err = ::GetLastError();
    if (err != 0) return abandon("Cannot write " + temporary.string(), err);
    if (!atomicHookLetsReplace(temporary)) {
        return abandon("Interrupted before replacing " + target.string(), ERROR_OPERATION_ABORTED);
    }
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which could be cut short halfway. Write-through is left out for rebuildable files, which
    // skip the flush too.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    err = injected(AtomicStep::Rename, target);
    if (err == 0 && !::MoveFileExW(temporary.c_str(), target.c_str(), flags))
        err = ::GetLastError();
    if (err != 0) return abandon("Cannot replace " + target.string(), err);
    return true;
}

// The launcher's utilities that ask Windows: its own path, the known folders, error texts, the
// environment, and the shell.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "files/atomic_file.h"
#include "launcher/environment.h"
#include "launcher/launcher_utils.h"
#include "launcher/text_encoding.h"

namespace kt2l {

std::filesystem::path launcherExePath() {
    // The buffer has room for the longest path Windows can express, 32767 characters and the
    // closing zero. On truncation the call returns the full buffer size, which the check below
    // treats as unknown instead of returning a cut path.
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    return std::filesystem::path(std::wstring(buffer.data(), n));
}

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring wideName = utf8ToWstring(name);
    // A length of 0 can mean unset or empty, and only the last error tells them apart. It is
    // cleared first so that an older error isn't taken for this call's.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (n == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
    // The first call returns the size with the closing zero, the second the length without it. A
    // second result that is not smaller means the variable grew in between, and the value is given
    // up.
    std::vector<wchar_t> value(n);
    n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n >= value.size()) return std::nullopt;
    return wstringToUtf8({value.data(), n});
}

std::filesystem::path localAppDataFolder() {
    // The known folder is asked for first, and the LOCALAPPDATA variable is only the fallback when
    // that fails or gives an empty text.
    PWSTR known = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) &&
        known != nullptr && known[0] != L'\0')
        folder = std::filesystem::path(std::wstring(known));
    // The shell allocates the text and the caller must free it, whether or not the call succeeded;
    // a null pointer is allowed here.
    CoTaskMemFree(known);
    if (!folder.empty()) return folder;
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(value, n));
}

std::string systemErrorText(int code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through this pointer, hence the cast. LocalFree is its matching release.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result;
    // A code without a message is printed unsigned, so -1 reads "error 4294967295".
    if (n > 0 && text != nullptr) result = wstringToUtf8({text, n});
    else result = "error " + std::to_string(static_cast<unsigned>(code));
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a full stop and a line break; both go, so the text can stand
    // inside a longer sentence.
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

EnvironmentMap currentEnvironment() {
    std::vector<std::string> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of zero-terminated strings closed by an empty one, so each step skips
        // the entry's length plus its zero.
        for (const wchar_t* entry = block; *entry != L'\0';) {
            const std::size_t size = wcslen(entry);
            entries.push_back(wstringToUtf8({entry, size}));
            entry += size + 1;
        }
        FreeEnvironmentStringsW(block);
    }
    return parseEnvironmentEntries(entries, true);
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    // Windows has no execute permission bit like the one POSIX checks, so being a regular file is
    // all that is asked.
    return std::filesystem::is_regular_file(path, ec);
}

bool writeFileBytes(const std::filesystem::path& path, const void* data, std::size_t size,
                    std::string* error) {
    // A file the user write-protected stays as it is, although a rename could replace it.
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    // A file that doesn't exist yields INVALID_FILE_ATTRIBUTES, which has the read-only bit set
    // too, so it must be ruled out first or new files would be refused.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (error != nullptr)
            *error =
                "Cannot write " + pathToUtf8(path) + ": " + systemErrorText(ERROR_ACCESS_DENIED);
        return false;
    }
    return writeFileAtomically(path, std::string_view(static_cast<const char*>(data), size), error);
}

bool exploreFolder(const std::filesystem::path& folder, ProcessHandle&) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The shell gets an absolute path, so a relative folder is resolved against this process's
    // current folder.
    const std::wstring path = std::filesystem::absolute(folder, ec).wstring();
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number in the form of a handle: values above 32 mean success, the
    // rest are error codes.
    return r > 32;
}

void openWithShell(const std::string& target) {
    if (target.empty()) return;
    const std::wstring wide = utf8ToWstring(target);
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool syncOnSystem(const std::filesystem::path& path, bool folder, std::string* error) {
    // NTFS journals renames; only a file's data needs flushing.
    if (folder) return true;
    // FlushFileBuffers needs a handle with write access. The wide sharing flags let the open
    // succeed beside other programs that have the file open.
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD err = 0;
    if (file == INVALID_HANDLE_VALUE) {
        err = GetLastError();
    } else {
        // The error is read before CloseHandle, which may replace it.
        if (!FlushFileBuffers(file)) err = GetLastError();
        CloseHandle(file);
    }
    if (err != 0 && error != nullptr)
        *error = "Cannot sync " + pathToUtf8(path) + ": " + systemErrorText(static_cast<int>(err));
    return err == 0;
}

bool processMayBeAlive(unsigned long pid) {
    if (pid == 0) return false;
    // The limited query right is granted for more processes than full access, and it is enough to
    // read an exit code.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER; // access denied: someone's, alive
    DWORD code = 0;
    // A finished process can still be opened while somebody holds a handle to it, so opening it
    // alone proves nothing. When its exit code can't be read, it counts as alive and its files
    // stay.
    const bool alive = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

} // namespace kt2l

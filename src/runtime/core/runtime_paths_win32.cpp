#include "runtime/core/runtime_paths.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include <string>

#include "launcher/text_encoding.h"

namespace kt2rt {

std::filesystem::path executableDir() {
    // The module of the process (the game), not of kt3runtime.dll; the buffer grows until the
    // whole name fits, so long paths work.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return std::filesystem::path(name).parent_path();
}

std::filesystem::path pathFromUtf8(std::string_view text) { return utf8ToPath(text); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    // The C library's own argv (main gets a copy of it) is the process's command line in the ANSI
    // code page: only then does the system's UTF-16 command line say the same arguments.
    if (argc != __argc || __argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) {
        if (__argv[i] == nullptr || args[i] != __argv[i]) return args;
    }
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    // The two parsers differ in a few corners of quoting; where they disagree on the count, the
    // narrow arguments stand.
    if (count == argc) {
        for (int i = 0; i < argc; ++i) args[i] = wstringToUtf8(wide[i]);
    }
    ::LocalFree(wide);
    return args;
}

std::FILE* openFileStream(const std::filesystem::path& path, const char* mode) {
    // The mode is ASCII; widened character by character.
    std::wstring wideMode;
    for (const char* m = mode; *m != '\0'; ++m) wideMode += static_cast<wchar_t>(*m);
    return ::_wfopen(path.c_str(), wideMode.c_str());
}

std::int64_t filePosition(std::FILE* file) { return ::_ftelli64(file); }

bool seekFile(std::FILE* file, std::int64_t position) {
    return ::_fseeki64(file, position, SEEK_SET) == 0;
}

} // namespace kt2rt

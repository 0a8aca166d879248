#include "runtime/core/runtime_paths.h"

#include <windows.h>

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

std::FILE* openFileStream(const std::filesystem::path& path, const char* mode) {
    // The mode is ASCII; widened character by character.
    std::wstring wideMode;
    for (const char* m = mode; *m != '\0'; ++m) wideMode += static_cast<wchar_t>(*m);
    return ::_wfopen(path.c_str(), wideMode.c_str());
}

} // namespace kt2rt

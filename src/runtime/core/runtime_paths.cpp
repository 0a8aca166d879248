#include "runtime/core/runtime_paths.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace kt2rt {
namespace {

constexpr std::size_t kIniLineBuffer = 2048;
constexpr char kIsoPathKey[] = "IsoPath=";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

RuntimePaths& runtimePaths() {
    static RuntimePaths paths;
    return paths;
}

std::string pathToUtf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path readGameIniIsoPath(const std::filesystem::path& iniPath) {
    std::unique_ptr<std::FILE, FileCloser> file(openFileStream(iniPath, "r"));
    if (!file) return {};
    std::filesystem::path result;
    char line[kIniLineBuffer];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        std::size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        const std::size_t keyLength = sizeof kIsoPathKey - 1;
        if (n >= keyLength && std::memcmp(line, kIsoPathKey, keyLength) == 0) {
            std::u8string value(reinterpret_cast<const char8_t*>(line + keyLength), n - keyLength);
            result = std::filesystem::path(value);
        }
    }
    return result;
}

} // namespace kt2rt

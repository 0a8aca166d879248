/*
 * Holds the process-wide path record, made on first use, and reads the disc image path from
 * game.ini line by line.
 */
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
        // sizeof counts the terminating NUL, hence the - 1: the key is 8 bytes, so "IsoPath=a.iso"
        // (13 bytes) leaves 5 for the path. A bare "IsoPath=" passes the test too and replaces an
        // earlier path with an empty one.
        const std::size_t keyLength = sizeof kIsoPathKey - 1;
        if (n >= keyLength && std::memcmp(line, kIsoPathKey, keyLength) == 0) {
            result = pathFromUtf8(std::string_view(line + keyLength, n - keyLength));
        }
    }
    return result;
}

} // namespace kt2rt

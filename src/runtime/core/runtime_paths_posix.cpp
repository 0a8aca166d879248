/*
 * Implements the path and stream functions with POSIX calls, where paths are plain bytes and need
 * no conversion.
 */
#include "runtime/core/runtime_paths.h"

#include <unistd.h>

#include <string>

namespace kt2rt {

std::filesystem::path executableDir() {
    // readlink does not say how long the target is: grow the buffer until the answer fits.
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
        if (n < 0) return {};
        // readlink cuts a long target without an error, so an answer that fills the buffer may be
        // incomplete and only a shorter one is accepted. A 300-byte target fills 256 bytes, then
        // fits in 512.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    return std::filesystem::path(target).parent_path();
}

std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(text); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    // A null argument becomes an empty string, so positions still match argv.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
}

std::FILE* openFileStream(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::int64_t filePosition(std::FILE* file) { return ::ftello(file); }

bool seekFile(std::FILE* file, std::int64_t position) {
    return ::fseeko(file, position, SEEK_SET) == 0;
}

} // namespace kt2rt

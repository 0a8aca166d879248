// One running SHA-256 computation (the object cache and the link key).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kt2l {

// Used for exactly one digest: fed with update/updateFile, finished once with sha256Hex.
// Belongs to the thread that made it. When the crypto library refuses a context the hasher
// ignores its input and the digest reads as 64 zeros.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // False only when the file cannot be opened; a read error part way ends the reading.
    bool updateFile(const std::filesystem::path& path);
    // 64 lower-case hexadecimal digits.
    std::string sha256Hex();

private:
    // The digest into `digest` (left as zeros without a context); the context is spent after.
    void finish(unsigned char (&digest)[32]);
    struct State;
    State* state_ = nullptr;
};

} // namespace kt2l

/*
 * Feeds a file to the running hash one block at a time and writes the finished digest as text,
 * leaving the hashing itself to update and finish.
 */
#include "launcher/sha256.h"

#include <fstream>
#include <memory>

namespace kt2l {

bool Sha256::updateFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // One 1 MiB buffer whatever the file's size.
    constexpr std::size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    while (in) {
        in.read(buffer.get(), kBlock);
        std::streamsize got = in.gcount();
        // A short last block sets the stream's fail state, yet gcount still reports its bytes.
        if (got <= 0) break;
        update(buffer.get(), static_cast<std::size_t>(got));
    }
    return true;
}

std::string Sha256::sha256Hex() {
    unsigned char digest[32] = {};
    finish(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

} // namespace kt2l

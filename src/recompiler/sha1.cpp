/*
 * Hashes a buffer in one go, or a file block by block, through the same Sha1 hasher and spells the
 * 20 bytes as hex, turning each failure into an empty text that no real digest can equal.
 */
#include "recompiler/sha1.h"

#include <fstream>

namespace {

std::string hexOf(const u8 (&digest)[20]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(40);
    for (u8 b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

} // namespace

bool sha1(const u8* data, size_t size, u8 digest[20]) {
    Sha1 hasher;
    hasher.update(data, size);
    return hasher.finish(digest);
}

std::string sha1Hex(const std::vector<u8>& bytes) {
    u8 digest[20] = {};
    if (!sha1(bytes.data(), bytes.size(), digest)) return {};
    return hexOf(digest);
}

std::string sha1FileHex(const std::filesystem::path& file, u64* size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // One buffer per thread for all the files it hashes.
    constexpr std::size_t kBlock = 256 * 1024;
    thread_local std::vector<char> buffer(kBlock);
    Sha1 hasher;
    u64 total = 0;
    // The last block is usually short: read then fails, but gcount still holds its bytes. A file
    // of 300 KiB passes as 262144 and then 45056 bytes.
    while (in.read(buffer.data(), kBlock) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        hasher.update(reinterpret_cast<const u8*>(buffer.data()), got);
        total += got;
    }
    u8 digest[20] = {};
    if (in.bad() || !in.eof() || !hasher.finish(digest)) return {};
    if (size) *size = total;
    return hexOf(digest);
}

// SHA-1: the digest of a module's ELF, which the recompiler records and the runtime checks the
// disc against, and the digest of every file the build cache vouches for (the generated sources,
// the objects, the game and the runtime copy).
#pragma once

#include "recompiler/int_types.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One running digest, fed piece by piece and finished once. Belongs to the thread that made it.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(const u8* data, size_t size);
    // False when the hash service failed at any point; the hasher is spent after.
    bool finish(u8 digest[20]);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Hashes `size` bytes into `digest`; false when the hash service failed.
bool sha1(const u8* data, size_t size, u8 digest[20]);

// The digest as 40 lower-case hexadecimal digits; an empty text when hashing failed.
std::string sha1Hex(const std::vector<u8>& bytes);

// The file's digest as 40 lower-case hexadecimal digits, read in blocks, and its size in bytes
// when `size` is given; an empty text when the file cannot be read whole or hashing failed.
std::string sha1FileHex(const std::filesystem::path& file, u64* size = nullptr);

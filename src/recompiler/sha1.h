// SHA-1 of a module's ELF: the recompiler records it, the runtime checks the disc against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hashes `size` bytes into `digest`; false when the hash service failed.
bool sha1(const uint8_t* data, size_t size, uint8_t digest[20]);

// The digest as 40 lower-case hexadecimal digits; an empty text when hashing failed.
std::string sha1Hex(const std::vector<uint8_t>& bytes);

// SHA-1 of a module's ELF: the recompiler records it, the runtime checks the disc against it.
#pragma once

#include "recompiler/int_types.h"

#include <cstddef>
#include <string>
#include <vector>

// Hashes `size` bytes into `digest`; false when the hash service failed.
bool sha1(const u8* data, size_t size, u8 digest[20]);

// The digest as 40 lower-case hexadecimal digits; an empty text when hashing failed.
std::string sha1Hex(const std::vector<u8>& bytes);

/*
 * Looks a variable up in the process environment and copies it out whole or not at all.
 */
#include "runtime/core/env_string.h"

#include <cstdlib>
#include <cstring>

namespace kt2rt {

std::string getEnvString(const char* name) {
    constexpr size_t kLimit = 4096;
    const char* value = std::getenv(name);
    if (value == nullptr || std::strlen(value) >= kLimit) return {};
    return value;
}

} // namespace kt2rt

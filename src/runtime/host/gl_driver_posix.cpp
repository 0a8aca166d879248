/*
 * Reads the environment anew on each call; only the exact text "true" counts.
 */
#include "runtime/host/gl_driver.h"

#include <stdlib.h>

#include <cstring>

namespace kt2rt::host {

bool glDriverThread() {
    const char* value = getenv("mesa_glthread");
    return value != nullptr && std::strcmp(value, "true") == 0;
}

} // namespace kt2rt::host

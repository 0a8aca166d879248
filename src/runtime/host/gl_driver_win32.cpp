/*
 * Gives a fixed no, so callers need no platform check.
 */
#include "runtime/host/gl_driver.h"

namespace kt2rt::host {

bool glDriverThread() { return false; }

} // namespace kt2rt::host

/*
 * Satisfies the shared declaration where there is no XInput library to pin.
 */
#include "runtime/host/gamepad_driver.h"

namespace kt2rt::host {

void keepGamepadDriverLoaded() {}

} // namespace kt2rt::host

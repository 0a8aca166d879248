// The system library behind SDL's gamepads, which must stay loaded once SDL has loaded it.
#pragma once

namespace kt2rt::host {

// Keeps the XInput library that SDL's gamepad subsystem loaded in the process until it ends;
// nothing where there is none (Linux). SDL frees it on quit, and wine's XInput lets its unload
// return while its device thread, told to stop, may still be running the library's last
// instructions: that thread then faults on unmapped code. Kept, the library is never unloaded
// while the process runs, and at the process's end its threads are gone before it detaches.
void keepGamepadDriverLoaded();

} // namespace kt2rt::host

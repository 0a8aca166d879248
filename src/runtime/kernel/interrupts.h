#pragma once
// The guest's interrupt-enable flag (MFIC/MTIC and the interrupt library calls). Emulation
// thread only.

namespace kt2rt::kernel {

// True at start.
bool interruptsEnabled();
void setInterruptsEnabled(bool enabled);

} // namespace kt2rt::kernel

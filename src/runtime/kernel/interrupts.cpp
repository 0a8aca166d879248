#include "runtime/kernel/interrupts.h"

namespace kt2rt::kernel {
namespace {

bool enabled = true;

} // namespace

bool interruptsEnabled() { return enabled; }

void setInterruptsEnabled(bool on) { enabled = on; }

} // namespace kt2rt::kernel

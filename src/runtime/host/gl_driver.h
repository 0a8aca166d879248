// What the OpenGL driver was asked for in the environment, which drivers read when a context is
// made.
#pragma once

namespace kt2rt::host {

// Whether the contexts are made with Mesa's GL thread (the option mesa_glthread, set by the
// player): GL calls are queued and the driver's work on them (with llvmpipe also vertex
// processing and binning) runs on a thread of the driver's own, while the emulation thread still
// makes every GL call. Windows drivers have no such option.
bool glDriverThread();

} // namespace kt2rt::host

// The terminal of the headless modes.
#pragma once

namespace kt2l {

// A Linux launcher always writes to the terminal (or pipe) it was started from; nothing to do.
void attachParentConsole();

// What Ctrl+C and a termination request do during a headless build: `onCancel` runs in the
// signal handler (so it may only touch lock-free atomics) and says whether it cancelled
// something. A second request, or one with nothing to cancel, ends the launcher as the signal
// would.
using ConsoleCancelFn = bool (*)();
void installConsoleCancelHandler(ConsoleCancelFn onCancel);

} // namespace kt2l

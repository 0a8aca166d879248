// The renderer's set-up and release. Drawing, textures and dumps hook in here as they come.

#include "runtime/gpu/renderer.h"

#include "runtime/core/log.h"
#include "runtime/gpu/ge_queue.h"

namespace kt2rt::gpu {

void rendererInit() {
    initGe();
    initDumps();
    logMessage(kLogInfo, "GPU", "OpenGL GE renderer ready");
}

void rendererShutdown() {}

void initDumps() {}

} // namespace kt2rt::gpu

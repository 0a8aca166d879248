// The renderer's set-up and release. Drawing, textures and dumps hook in here as they come.

#include "runtime/gpu/renderer.h"

#include "runtime/core/log.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/gl_draw_backend.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/presentation.h"
#include "runtime/host/scripted_input.h"
#include "runtime/host/window.h"

namespace kt2rt::gpu {

void rendererInit() {
    initGe();
    // The programs need the window's context; without a window nothing is presented.
    if (host::window() != nullptr) {
        initDrawPath();
        if (!initPresentPrograms()) fatal("The presentation program could not be built.");
        installGlDrawing();
    }
    initDumps();
    logMessage(kLogInfo, "GPU", "OpenGL GE renderer ready");
}

void rendererShutdown() {
    if (host::window() != nullptr) {
        uninstallGlDrawing();
        releaseDrawPath();
    }
}

void initDumps() { host::scriptedInputInit(); }

} // namespace kt2rt::gpu

/*
 * Brings the GE renderer up and takes it down in roughly the reverse order. Everything that needs
 * OpenGL hangs on the window check, so without a window just the GE state and the dumps are set
 * up.
 */
#include "runtime/gpu/renderer.h"

#include "runtime/core/log.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/frame_dumps.h"
#include "runtime/gpu/ge_self_test.h"
#include "runtime/gpu/gl_draw_backend.h"
#include "runtime/gpu/ge_queue.h"
#include "runtime/gpu/presentation.h"
#include "runtime/host/window.h"

namespace kt2rt::gpu {

void rendererInit() {
    initGe();
    // The programs need the window's context; without a window nothing is presented.
    if (host::window() != nullptr) {
        initDrawPath();
        if (!initPresentPrograms()) fatal("The presentation program \"blit\" could not be built.");
        installGlDrawing();
    }
    initDumps();
    if (host::window() != nullptr) runSelfTest();
    logMessage(kLogInfo, "GPU", "OpenGL GE renderer ready");
}

void rendererShutdown() {
    // Runs first, while the GL objects released below still exist.
    shutdownDumps();
    if (host::window() != nullptr) {
        uninstallGlDrawing(); // clears the texture cache
        releasePresentPrograms();
        releaseDrawPath();
    }
}

} // namespace kt2rt::gpu

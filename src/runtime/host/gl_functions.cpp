/*
 * Fills the one table that the gl macros call through. The name list expands to one lookup per
 * entry, and a miss is logged without stopping, so a single run reports every absent name.
 */
#include "runtime/host/gl_functions.h"

#include <SDL3/SDL_video.h>

#include "runtime/core/log.h"

namespace kt2rt::host {

GlFunctions glFunctions;

bool loadGlFunctions() {
    bool complete = true;
#define KT2_GL_LOAD(type, name) \
    glFunctions.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name)); \
    if (glFunctions.name == nullptr) { \
        logMessage(kLogError, "GL", "missing OpenGL entry point %s", "gl" #name); \
        complete = false; \
    }
    KT2_GL_FUNCTIONS(KT2_GL_LOAD)
#undef KT2_GL_LOAD
    // A driver hands out an address for any name, so the extension decides.
    glFunctions.BufferStorage =
        SDL_GL_ExtensionSupported("GL_ARB_buffer_storage")
            ? reinterpret_cast<PFNGLBUFFERSTORAGEPROC>(SDL_GL_GetProcAddress("glBufferStorage"))
            : nullptr;
    // A null BufferStorage does not turn this false.
    return complete;
}

} // namespace kt2rt::host

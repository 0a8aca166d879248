/*
 * Connects the GE interpreter's drawing interface to the OpenGL drawing functions and ties the
 * texture cache and the render targets together. The backend object holds no state; its overrides
 * forward to the free functions of the same names. Installing sets the backend last, so a draw
 * that reaches it finds the uploader, targets and hooks in place, and uninstalling takes it off
 * first.
 */
#include "runtime/gpu/gl_draw_backend.h"

#include "runtime/gpu/bounding_box.h"
#include "runtime/gpu/curved_surface.h"
#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/ge_transfer.h"
#include "runtime/gpu/prim_draw.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_cache.h"

namespace kt2rt::gpu {
namespace {

class GlDrawBackend : public GeDrawBackend {
public:
    // The gpu:: prefix is needed: a plain drawPrim here would name this member and call itself
    // without end.
    void drawPrim(u32 argument) override { gpu::drawPrim(argument); }
    void drawBezier(u32 argument) override { gpu::drawBezier(argument); }
    void drawSpline(u32 argument) override { gpu::drawSpline(argument); }
    bool boundingBoxTest(u32 count) override { return gpu::boundingBoxTest(count); }
    void loadClut() override { gpu::loadClut(); }
    void blockTransfer() override { gpu::blockTransfer(); }
    void flushBatch() override { gpu::flushBatch(); }
};

} // namespace

GeDrawBackend& glDrawBackend() {
    static GlDrawBackend instance;
    return instance;
}

void installGlDrawing() {
    setTextureUploader(&glTextureUploader());
    setTextureTargets(&glTextureTargets());
    renderTargetHooks().invalidateTextures = invalidateTextures;
    renderTargetHooks().clearTextureCache = clearTextureCache;
    setDrawBackend(&glDrawBackend());
}

void uninstallGlDrawing() {
    setDrawBackend(nullptr);
    // The cache is cleared while its uploader and targets are still set.
    clearTextureCache();
    renderTargetHooks() = RenderTargetHooks{};
    setTextureTargets(nullptr);
    setTextureUploader(nullptr);
}

} // namespace kt2rt::gpu

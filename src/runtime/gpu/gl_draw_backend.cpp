#include "runtime/gpu/gl_draw_backend.h"

#include "runtime/gpu/draw_path.h"
#include "runtime/gpu/prim_draw.h"
#include "runtime/gpu/render_target.h"
#include "runtime/gpu/texture_cache.h"

namespace kt2rt::gpu {
namespace {

// Curved surfaces, bounding boxes, palette loads and transfers are not drawn yet: the batch is
// flushed where they would read or write what was drawn, and a bounding box always passes.
class GlDrawBackend : public GeDrawBackend {
public:
    void drawPrim(u32 argument) override { gpu::drawPrim(argument); }
    void drawBezier(u32) override {}
    void drawSpline(u32) override {}
    bool boundingBoxTest(u32) override { return true; }
    void loadClut() override { gpu::flushBatch(); }
    void blockTransfer() override { gpu::flushBatch(); }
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
    clearTextureCache();
    renderTargetHooks() = RenderTargetHooks{};
    setTextureTargets(nullptr);
    setTextureUploader(nullptr);
}

} // namespace kt2rt::gpu

// A display list on arbitrary bytes, run by the GE interpreter the way the list queue runs one.
// The input is the list and everything it may point at (vertices, indices, textures, palettes,
// transfer sources): it is placed at the start of main RAM, where the list starts, and again at
// the start of video RAM and in the scratchpad; FINISH and END follow it in main RAM. The draw side is the counting recorder, with the
// CPU work of each drawing command done for real: the texture looked up and decoded, vertices
// and control points fetched, transformed and assembled, the bounding box tested, the palette
// loaded and block transfers made. Everything outside guest memory is fenced off, so an address
// or length used unchecked faults; a list stops as a runaway after kCommandLimit commands.
#include "fenced_guest_memory.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/gpu/bounding_box.h"
#include "runtime/gpu/curved_surface.h"
#include "runtime/gpu/display_list.h"
#include "runtime/gpu/ge_draw.h"
#include "runtime/gpu/ge_state.h"
#include "runtime/gpu/ge_testing.h"
#include "runtime/gpu/ge_transfer.h"
#include "runtime/gpu/prim_draw.h"
#include "runtime/gpu/texture_cache.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace g = kt2rt::gpu;

constexpr u32 kRam = 0x08000000, kVram = 0x04000000, kScratchpad = 0x00010000;
constexpr std::size_t kRamBytes = 0x02000000, kVramBytes = 0x00800000, kScratchpadBytes = 0x4000;
// Commands one run may take: enough for every flow-control path, few enough that a list that
// loops spends milliseconds, not the seconds of the real bound.
constexpr u64 kCommandLimit = 10'000;
// Vertex reads and grid points the drawing commands of one input may spend; after that they are
// only counted. The GE's own bounds allow hundreds of times more, which costs time and shows
// nothing new.
constexpr u64 kVertexBudget = 4'096;
// Signal handler calls after which the list is resumed, as the queue does once the handler ran.
constexpr int kResumes = 8;

class FuzzDraw : public g::DrawRecorder {
public:
    FuzzDraw() : DrawRecorder(false) {}

    void drawPrim(u32 argument) override {
        DrawRecorder::drawPrim(argument);
        const u32 count = g::primCount(argument);
        if (count == 0 || spent() || !spend(vertexReads(count))) return;
        g::lookupTexture(binding_);
        if (!g::fetchPrimVertices(count)) return;
        const std::vector<u32>& indices = g::primIndices();
        const std::vector<g::TransformedVertex>& vertices = g::primVertices();
        if (indices.size() != count) std::abort();
        for (u32 i : indices)
            if (i >= vertices.size()) std::abort();
        g::PrimSetup setup;
        setup.transform = &g::primTransform();
        assembled_.clear();
        g::assemblePrim(setup, g::primType(argument), indices.data(), count, vertices.data(),
                        assembled_);
    }
    void drawBezier(u32 argument) override {
        DrawRecorder::drawBezier(argument);
        drawPatch(argument, g::bezierGridPoints(argument), false);
    }
    void drawSpline(u32 argument) override {
        DrawRecorder::drawSpline(argument);
        drawPatch(argument, g::splineGridPoints(argument), true);
    }
    bool boundingBoxTest(u32 count) override {
        DrawRecorder::boundingBoxTest(count);
        return spent() || !spend(vertexReads(count)) || g::boundingBoxTest(count);
    }
    void loadClut() override {
        DrawRecorder::loadClut();
        g::loadClut();
    }
    void blockTransfer() override {
        DrawRecorder::blockTransfer();
        g::blockTransfer();
        transferred_ = true;
    }

    void reset() {
        clear();
        spent_ = 0;
        transferred_ = false;
    }
    // True when a block transfer may have written anywhere in guest memory.
    bool transferred() const { return transferred_; }

private:
    // Work of the next fetch of count vertices: each vertex is read once per morph target, and
    // with indices every vertex between the lowest and the highest is, and each index counts.
    u64 vertexReads(u32 count) {
        const g::VertexFormat& format = g::currentVertexFormat();
        u64 vertices = count, indices = 0;
        if (g::indexFormat(format.vtype) != 0) {
            indices = count;
            g::GeState& state = g::geState();
            const u32 indexAddress = state.indexAddress;
            if (g::readIndices(format, count, indices_) && !indices_.empty()) {
                const auto [lowest, highest] =
                    std::minmax_element(indices_.begin(), indices_.end());
                vertices = u64(*highest) - *lowest + 1;
            }
            state.indexAddress = indexAddress;
        }
        return indices + vertices * u64(std::max(format.morphCount, 1));
    }

    bool spent() const { return spent_ > kVertexBudget; }
    // False once the budget is overdrawn; then it stays spent.
    bool spend(u64 vertices) {
        spent_ = std::min(spent_ + vertices, kVertexBudget + 1);
        return spent_ <= kVertexBudget;
    }

    // The CPU side of a curved surface: control points, the evaluated grids, their triangles.
    void drawPatch(u32 argument, u64 gridPoints, bool spline) {
        const u32 controlPoints = g::patchUCount(argument) * g::patchVCount(argument);
        if (gridPoints == 0 || spent() || !spend(gridPoints + vertexReads(controlPoints))) return;
        g::lookupTexture(binding_);
        if (!g::fetchControlPoints(controlPoints)) return;
        const g::VertexFormat& format = g::currentVertexFormat();
        g::TransformState ts;
        g::setupTransform(ts, format);
        g::PrimSetup setup;
        setup.transform = &ts;
        const int type = g::patchPrimType();
        const g::PatchGridSink sink = [&](std::vector<g::DecodedVertex>& grid, int width,
                                          int height) {
            g::transformPatchGrid(grid, width, height, format, ts, transformed_);
            g::patchCellIndices(width, height, type, cellIndices_);
            for (u32 i : cellIndices_)
                if (i >= transformed_.size()) std::abort();
            assembled_.clear();
            g::assemblePrim(setup, type, cellIndices_.data(), static_cast<u32>(cellIndices_.size()),
                            transformed_.data(), assembled_);
        };
        if (spline) g::evaluateSpline(argument, format, sink);
        else g::evaluateBezier(argument, format, sink);
    }

    u64 spent_ = 0;
    bool transferred_ = false;
    g::TextureBinding binding_;
    std::vector<g::BatchVertex> assembled_;
    std::vector<g::TransformedVertex> transformed_;
    std::vector<u32> cellIndices_;
    std::vector<u16> indices_;
};

void place(u32 address, std::size_t room, const std::uint8_t* data, std::size_t size) {
    std::memcpy(kt2rt::guestPointer(address), data, std::min(size, room));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kt3fuzz::reserveFencedGuestMemory();
    // Lines for every bad list would cost more than the lists; the results say what happened.
    kt2rt::setLogLevel(kt2rt::kLogNone);
    g::buildDirtyTable();
    g::setRunawayLimitForTesting(kCommandLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDraw draw;
    // What the last input left: only its copies, unless a transfer wrote elsewhere too.
    static std::size_t placed = 0;
    if (draw.transferred()) {
        kt3fuzz::clearGuestMemory();
    } else {
        std::memset(kt2rt::guestPointer(kRam), 0, std::min(placed + 12, kRamBytes));
        std::memset(kt2rt::guestPointer(kVram), 0, std::min(placed, kVramBytes));
        std::memset(kt2rt::guestPointer(kScratchpad), 0, std::min(placed, kScratchpadBytes));
    }
    placed = size;
    place(kRam, kRamBytes, data, size);
    // A list that runs off the end of its input finishes there instead of walking NOPs.
    const u32 tail[2] = {0x0F000000, 0x0C000000};
    const std::size_t tailAt = (size + 3) & ~std::size_t(3);
    if (tailAt + sizeof tail <= kRamBytes)
        place(kRam + static_cast<u32>(tailAt), sizeof tail,
              reinterpret_cast<const std::uint8_t*>(tail), sizeof tail);
    place(kVram, kVramBytes, data, size);
    place(kScratchpad, kScratchpadBytes, data, size);

    g::resetGeState();
    g::GeState& state = g::geState();
    state.vertexAddress = state.indexAddress = 0;
    g::clearTextureCache();
    g::resetPrimDrawForTesting();
    draw.reset();
    g::setDrawBackend(&draw);

    g::DisplayList list;
    list.start = list.pc = kRam;
    list.state = g::kListRunning;
    list.bboxResult = 1;
    for (int run = 0; run <= kResumes; ++run) {
        g::PendingCallback callback;
        const s32 result = list.execute(callback);
        if (result < g::kExecStalled || result > g::kExecSignal) std::abort();
        if (list.depth < 0 || list.depth > g::kCallStackDepth) std::abort();
        if (result != g::kExecSignal) break;
    }
    g::setDrawBackend(nullptr);
    return 0;
}

#pragma once
// What the command interpreter and the list queue ask of the draw side: one call for each
// drawing or transfer command, the bounding-box test, and the batch flush that must happen before
// anything waits, calls guest code or restarts drawing. The OpenGL renderer installs its backend
// at start; until one is installed the calls are only counted, so display lists run without a
// GL context (and tests install a recorder to see them). Emulation thread only.

#include <vector>

#include "psp_recomp.h"

namespace kt2rt::gpu {

class GeDrawBackend {
public:
    virtual ~GeDrawBackend() = default;
    virtual void drawPrim(u32 argument) = 0;   // PRIM 0x04
    virtual void drawBezier(u32 argument) = 0; // 0x05
    virtual void drawSpline(u32 argument) = 0; // 0x06
    // BBOX 0x07 with count >= 1: true when the vertices may be visible.
    virtual bool boundingBoxTest(u32 count) = 0;
    virtual void loadClut() = 0;      // 0xC4
    virtual void blockTransfer() = 0; // 0xEA
    virtual void flushBatch() = 0;
};

// The installed backend; the counting recorder below when none is.
GeDrawBackend& drawBackend();
// Installs backend (not owned; it must outlive its use); null puts the counter back.
void setDrawBackend(GeDrawBackend* backend);

// Kinds of DrawCall, in the order of the backend's methods.
enum class DrawCallKind : u8 { Prim, Bezier, Spline, BoundingBox, ClutLoad, Transfer, Flush };
inline constexpr int kDrawCallKinds = 7;

struct DrawCall {
    DrawCallKind kind;
    u32 argument; // the command argument; the vertex count of a bounding-box test; 0 otherwise
    bool operator==(const DrawCall&) const = default;
};

// Records what it is asked to draw: per-kind counts always, each call as well when keepCalls is
// set. Its bounding-box test answers boundingBoxAnswer.
class DrawRecorder : public GeDrawBackend {
public:
    explicit DrawRecorder(bool keepCalls) : keepCalls_(keepCalls) {}

    void drawPrim(u32 argument) override { note(DrawCallKind::Prim, argument); }
    void drawBezier(u32 argument) override { note(DrawCallKind::Bezier, argument); }
    void drawSpline(u32 argument) override { note(DrawCallKind::Spline, argument); }
    bool boundingBoxTest(u32 count) override {
        note(DrawCallKind::BoundingBox, count);
        return boundingBoxAnswer;
    }
    void loadClut() override { note(DrawCallKind::ClutLoad, 0); }
    void blockTransfer() override { note(DrawCallKind::Transfer, 0); }
    void flushBatch() override { note(DrawCallKind::Flush, 0); }

    u64 count(DrawCallKind kind) const { return counts_[static_cast<int>(kind)]; }
    const std::vector<DrawCall>& calls() const { return calls_; }
    void clear() {
        calls_.clear();
        for (u64& c : counts_) c = 0;
    }

    bool boundingBoxAnswer = true;

private:
    void note(DrawCallKind kind, u32 argument) {
        ++counts_[static_cast<int>(kind)];
        if (keepCalls_) calls_.push_back({kind, argument});
    }

    bool keepCalls_;
    u64 counts_[kDrawCallKinds] = {};
    std::vector<DrawCall> calls_;
};

} // namespace kt2rt::gpu

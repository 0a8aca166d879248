#pragma once
// All GE drawing reaches OpenGL here. The vertex code appends finished BatchVertex records to one
// batch; everything those vertices share is one DrawState. A batch is drawn when the state changes
// or when something needs the GPU up to date (a flush), through one uber program, "ge", whose
// fragment shader does what GL's fixed stages cannot (texture functions, alpha and colour tests,
// fog, the depth-range test, clear mode and most blend factors). GL state is applied group by
// group against a shadow of what was set last. Emulation thread only, with its context current.

#include "psp_recomp.h"
#include "runtime/gpu/batch_vertex.h"
#include "runtime/gpu/draw_state.h"

namespace kt2rt::gpu {

// Builds the program, the vertex arrays and the streaming vertex buffer; a program that does not
// build is fatal with the driver's log.
void initDrawPath();
// Releases what initDrawPath made (the context must still be current).
void releaseDrawPath();

// Room for n more vertices at the end of the batch, for the caller to fill.
BatchVertex* allocBatch(u32 n);
// The state of the vertices that follow; a different one flushes the batch first.
void setDrawState(const DrawState& state);
// Draws the batch (dropped when no render target is bound).
void flushBatch();
// Sets GL to the state (only flushBatch calls it).
void applyDrawState(const DrawState& state);
// Forgets the shadow: for code that changed GL state behind the draw path's back.
void resetDrawShadow();
// Plain GL state for a full-quad copy (no blending, depth, stencil, scissor, logic op or
// culling; every colour channel written), with the shadow forgotten.
void quadDrawState();

// The render target the batch is drawn into, as the render targets report it: whether one is
// bound and the render scale (internal pixels per PSP pixel).
void setDrawTarget(bool bound, float renderScale);

// glDrawArrays calls so far.
u64 drawCallCount();
// Whether the next flush trusts its record of GL state (false after resetDrawShadow).
bool drawShadowValid();

// Shader and program building, also used by the presentation programs. A failed compile or
// link logs the driver's text and yields 0.
u32 compileShader(const char* programName, u32 type, const char* source);
u32 linkProgram(const char* vertexSource, const char* fragmentSource, const char* name);

} // namespace kt2rt::gpu

/*
 * Keeps one pointer to the current draw backend that is never null, starting at a counting
 * recorder.
 */
#include "runtime/gpu/ge_draw.h"

namespace kt2rt::gpu {
namespace {

DrawRecorder countingBackend{false};
GeDrawBackend* installed = &countingBackend;

} // namespace

GeDrawBackend& drawBackend() { return *installed; }

void setDrawBackend(GeDrawBackend* backend) { installed = backend ? backend : &countingBackend; }

} // namespace kt2rt::gpu

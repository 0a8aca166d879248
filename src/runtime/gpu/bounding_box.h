#pragma once
// The bounding-box test of BBOX (0x07): a display list skips geometry that lies wholly outside
// the view when its BJUMP follows a failed test. Emulation thread only.

#include "psp_recomp.h"

namespace kt2rt::gpu {

// True when the count vertices at the vertex address may be visible: false only when all of them
// lie beyond one common clip plane. Through mode and vertex data outside guest memory answer
// true, so the list draws rather than skips. Neither the vertex address nor the cached vertex
// format changes.
bool boundingBoxTest(u32 count);

} // namespace kt2rt::gpu

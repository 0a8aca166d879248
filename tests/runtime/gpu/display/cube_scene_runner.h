#pragma once
// The demo's cube scene in guest memory and one frame of it run through the command interpreter
// and drawn by whatever draw backend is installed; shared by the cube test and its benchmark.

#include "cube_scene.h"
#include "runtime/core/guest_memory.h"
#include "runtime/gpu/display/list_runner.h"

namespace kt2test {

inline constexpr u32 kCubeListAddress = 0x08900000;
inline constexpr u32 kCubeTextureAddress = 0x08B00000;
inline constexpr u32 kCubeVertexAddress = 0x08B10000;
inline constexpr u32 kCubeIndexAddress = 0x08B11000;
inline constexpr u32 kCubeClearAddress = 0x08B12000;
inline constexpr u32 kCubeDepthOffset = 0x110000;

// The texture and vertices, written by the demo's code where the frames' lists look for them.
inline void placeCubeScene() {
    cubeTexture(reinterpret_cast<uint32_t*>(kt2rt::guestPointer(kCubeTextureAddress)));
    cubeVertices(reinterpret_cast<float*>(kt2rt::guestPointer(kCubeVertexAddress)));
    cubeIndices(reinterpret_cast<uint16_t*>(kt2rt::guestPointer(kCubeIndexAddress)));
    cubeClearVertices(reinterpret_cast<uint32_t*>(kt2rt::guestPointer(kCubeClearAddress)));
}

// One frame into the framebuffer at VRAM offset framebuffer: the list is written, run to its end
// and the batch drawn. Returns the list's length in words, or -1 when it did not finish.
inline int runCubeFrame(float angle, u32 framebuffer = 0) {
    const CubeFrame frame{framebuffer,
                          kCubeDepthOffset,
                          kCubeVertexAddress,
                          kCubeIndexAddress,
                          kCubeTextureAddress,
                          kCubeClearAddress,
                          angle};
    const int words =
        cubeList(reinterpret_cast<uint32_t*>(kt2rt::guestPointer(kCubeListAddress)), &frame);
    return runListAt(kCubeListAddress) ? words : -1;
}

} // namespace kt2test

/* The demo's spinning cube: its texture, its vertices and the display list of one frame, written
 * into buffers the caller owns. Plain freestanding C, so the demo disc builds it for the PSP and
 * the tests and benchmarks build the very same code for the host, where they draw its lists with
 * the renderer. Every address is the guest address of the buffer the caller placed there. */
#ifndef KT3_DEMO_CUBE_SCENE_H
#define KT3_DEMO_CUBE_SCENE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kCubeTextureSize = 32,       /* texels a side, 8888 */
    kCubeVertexCount = 24,       /* four for each face */
    kCubeIndexCount = 36,        /* two triangles a face */
    kCubeVertexBytes = 32,       /* uv, normal and position as floats */
    kCubeListWords = 192,        /* room for one frame's list */
    kCubeBackground = 0xFF402818 /* the clear colour, 8888 */
};

/* Where one frame's list finds what it draws. */
struct CubeFrame {
    uint32_t framebuffer;   /* VRAM offset of the 8888 framebuffer, 512 pixels wide */
    uint32_t depthBuffer;   /* VRAM offset of the depth buffer */
    uint32_t vertices;      /* guest address of cubeVertices' output */
    uint32_t indices;       /* guest address of cubeIndices' output */
    uint32_t texture;       /* guest address of cubeTexture's output */
    uint32_t clearVertices; /* guest address of 32 bytes for the clear sprite */
    float angle;            /* radians of spin */
};

/* A checkerboard of warm and cool squares with a light border: kCubeTextureSize squared words. */
void cubeTexture(uint32_t* texels);
/* kCubeVertexCount vertices of kCubeVertexBytes bytes each. */
void cubeVertices(float* out);
/* kCubeIndexCount 16-bit indices. */
void cubeIndices(uint16_t* out);
/* The clear sprite's two vertices: 32 bytes. */
void cubeClearVertices(uint32_t* out);
/* One frame: clear, camera, light, texture and the cube turned by angle; ends with FINISH and
 * END. Returns the number of words written (at most kCubeListWords). */
int cubeList(uint32_t* list, const struct CubeFrame* frame);

#ifdef __cplusplus
}
#endif

#endif

/* The spinning cube's data and display list. No C library: the sine and cosine are our own. */
#include "cube_scene.h"

#define GE(command, argument) ((uint32_t)(command) << 24 | ((uint32_t)(argument)&0xFFFFFFu))

static const float kPi = 3.14159265f;

/* A GE float argument: the IEEE single without its low 8 bits. */
static uint32_t geFloat(float f) {
    union {
        float f;
        uint32_t u;
    } c;
    c.f = f;
    return c.u >> 8;
}

/* sin(x) for any x, by reduction to -pi..pi and a Taylor series good to 1e-4 there. */
static float sine(float x) {
    while (x > kPi) x -= 2 * kPi;
    while (x < -kPi) x += 2 * kPi;
    /* sin(x) = sin(pi - x) keeps the series on -pi/2..pi/2. */
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72))));
}

static float cosine(float x) { return sine(x + kPi / 2); }

void cubeTexture(uint32_t* texels) {
    for (int y = 0; y < kCubeTextureSize; ++y) {
        for (int x = 0; x < kCubeTextureSize; ++x) {
            uint32_t c = ((x >> 3) + (y >> 3)) & 1 ? 0xFF3080E0u : 0xFFE0C040u;
            if (x == 0 || y == 0 || x == kCubeTextureSize - 1 || y == kCubeTextureSize - 1)
                c = 0xFFF0F0F0u;
            texels[y * kCubeTextureSize + x] = c;
        }
    }
}

void cubeVertices(float* out) {
    /* Per face: the outward normal and the two axes that span it. */
    // clang-format off
    static const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    // clang-format on
    static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int f = 0; f < 6; ++f) {
        for (int k = 0; k < 4; ++k) {
            const float s = corners[k][0], t = corners[k][1];
            *out++ = (s + 1) / 2;
            *out++ = (1 - t) / 2;
            for (int i = 0; i < 3; ++i) *out++ = faces[f][0][i];
            for (int i = 0; i < 3; ++i)
                *out++ = faces[f][0][i] + s * faces[f][1][i] + t * faces[f][2][i];
        }
    }
}

void cubeIndices(uint16_t* out) {
    for (int f = 0; f < 6; ++f) {
        const uint16_t b = (uint16_t)(4 * f);
        *out++ = b;
        *out++ = (uint16_t)(b + 1);
        *out++ = (uint16_t)(b + 2);
        *out++ = b;
        *out++ = (uint16_t)(b + 2);
        *out++ = (uint16_t)(b + 3);
    }
}

void cubeClearVertices(uint32_t* out) {
    /* Colour, then x, y, z as floats: from the top-left corner to the bottom-right one. */
    union {
        float f;
        uint32_t u;
    } x, y;
    x.f = 480;
    y.f = 272;
    out[0] = kCubeBackground;
    out[1] = out[2] = out[3] = 0;
    out[4] = kCubeBackground;
    out[5] = x.u;
    out[6] = y.u;
    out[7] = 0;
}

/* BASE, then the low 24 bits of a data address. */
static uint32_t* address(uint32_t* w, uint32_t command, uint32_t a) {
    *w++ = GE(0x10, (a >> 8) & 0x0F0000u);
    *w++ = GE(command, a);
    return w;
}

/* A 4 x 3 matrix (three rows of the linear part, then the translation row) streamed to a GE
 * matrix: the number command, then twelve data words. */
static uint32_t* matrix(uint32_t* w, uint32_t numberCommand, const float* m, int n) {
    *w++ = GE(numberCommand, 0);
    for (int i = 0; i < n; ++i) *w++ = GE(numberCommand + 1, geFloat(m[i]));
    return w;
}

int cubeList(uint32_t* list, const struct CubeFrame* frame) {
    uint32_t* w = list;
    /* Framebuffer, depth buffer, scissor and drawing region: the whole 480 x 272 screen. */
    *w++ = GE(0x9C, frame->framebuffer);
    *w++ = GE(0x9D, 512);
    *w++ = GE(0xD2, 3);
    *w++ = GE(0x9E, frame->depthBuffer);
    *w++ = GE(0x9F, 512);
    *w++ = GE(0xD4, 0);
    *w++ = GE(0xD5, 479 | 271 << 10);
    *w++ = GE(0x15, 0);
    *w++ = GE(0x16, 479 | 271 << 10);
    *w++ = GE(0xD6, 0);
    *w++ = GE(0xD7, 0xFFFF);

    /* Clear colour and depth with a through-mode sprite. */
    *w++ = GE(0xD3, 1 | 1 << 8 | 1 << 10);
    *w++ = GE(0x12, 7 << 2 | 3 << 7 | 1 << 23);
    w = address(w, 0x01, frame->clearVertices);
    *w++ = GE(0x04, 6 << 16 | 2);
    *w++ = GE(0xD3, 0);

    /* Camera: a 60-degree perspective, the cube 3.5 units in front. */
    const float f = 1.7320508f, aspect = 480.0f / 272.0f, zNear = 1, zFar = 20;
    const float projection[16] = {f / aspect,
                                  0,
                                  0,
                                  0,
                                  0,
                                  f,
                                  0,
                                  0,
                                  0,
                                  0,
                                  (zFar + zNear) / (zNear - zFar),
                                  -1,
                                  0,
                                  0,
                                  2 * zFar * zNear / (zNear - zFar),
                                  0};
    const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -3.5f};
    w = matrix(w, 0x3E, projection, 16);
    w = matrix(w, 0x3C, view, 12);
    /* The world turns about y by the angle and about x by 0.6 of it. */
    const float cy = cosine(frame->angle), sy = sine(frame->angle);
    const float cx = cosine(frame->angle * 0.6f), sx = sine(frame->angle * 0.6f);
    const float world[12] = {cy, sx * sy, -cx * sy, 0, cx, sx, sy, -sx * cy, cx * cy, 0, 0, 0};
    w = matrix(w, 0x3A, world, 12);
    /* Screen centre 2048 with the offset putting it at (240, 136); depth 64000 near, 0 far. */
    *w++ = GE(0x42, geFloat(240));
    *w++ = GE(0x43, geFloat(-136));
    *w++ = GE(0x44, geFloat(-32000));
    *w++ = GE(0x45, geFloat(2048));
    *w++ = GE(0x46, geFloat(2048));
    *w++ = GE(0x47, geFloat(32000));
    *w++ = GE(0x4C, (2048 - 240) << 4);
    *w++ = GE(0x4D, (2048 - 136) << 4);
    *w++ = GE(0x1C, 1);
    *w++ = GE(0x23, 1);
    *w++ = GE(0xDE, 7);
    *w++ = GE(0xE7, 0);
    *w++ = GE(0x50, 1);

    /* One white directional light from up and to the right of the camera, dim white ambient. */
    *w++ = GE(0x17, 1);
    *w++ = GE(0x18, 1);
    *w++ = GE(0x5F, 0);
    *w++ = GE(0x63, geFloat(0.4f));
    *w++ = GE(0x64, geFloat(0.6f));
    *w++ = GE(0x65, geFloat(1.0f));
    *w++ = GE(0x8F, 0);
    *w++ = GE(0x90, 0xFFFFFF);
    *w++ = GE(0x91, 0);
    *w++ = GE(0x5C, 0x404040);
    *w++ = GE(0x5D, 0xFF);
    *w++ = GE(0x53, 0);
    *w++ = GE(0x54, 0);
    *w++ = GE(0x55, 0xFFFFFF);
    *w++ = GE(0x58, 0xFF);
    *w++ = GE(0x56, 0xFFFFFF);
    *w++ = GE(0x57, 0);

    /* The texture, modulated by the lit colour, sampled nearest (as sharp as the PSP shows it,
     * and no anisotropic filtering, which software rasterisers pay dearly for) and repeated. */
    const uint32_t t = frame->texture;
    *w++ = GE(0x1E, 1);
    *w++ = GE(0xC2, 0);
    *w++ = GE(0xC3, 3);
    *w++ = GE(0xA0, t & 0xFFFFF0u);
    *w++ = GE(0xA8, (t >> 8 & 0xF0000u) | kCubeTextureSize);
    *w++ = GE(0xB8, 5 | 5 << 8);
    *w++ = GE(0xC6, 0);
    *w++ = GE(0xC7, 0);
    *w++ = GE(0xC9, 0);
    *w++ = GE(0xC0, 0);
    *w++ = GE(0x48, geFloat(1));
    *w++ = GE(0x49, geFloat(1));
    *w++ = GE(0x4A, 0);
    *w++ = GE(0x4B, 0);
    *w++ = GE(0xCB, 0);

    /* Twelve indexed triangles: uv, normal and position as floats, 16-bit indices. */
    *w++ = GE(0x12, 3 | 3 << 5 | 3 << 7 | 2 << 11);
    w = address(w, 0x01, frame->vertices);
    w = address(w, 0x02, frame->indices);
    *w++ = GE(0x04, 3 << 16 | kCubeIndexCount);
    *w++ = GE(0x1E, 0);
    *w++ = GE(0x17, 0);

    *w++ = GE(0x0F, 0);
    *w++ = GE(0x0C, 0);
    return (int)(w - list);
}

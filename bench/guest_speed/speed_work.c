/* Work of several kinds, each a function of its own so that its cost shows in a profile:
 * integer loops, recursive calls, memory copies, a dense switch (a jump table) and float math.
 * The loops carry their results from step to step, so neither compiler can fold them away. */
#include "speed_work.h"

#define NOINLINE __attribute__((noinline))

enum { kWords = 8192, kBytes = 4 * kWords, kPoints = 512, kProgram = 64 };

static u32 wordsA[kWords];
static u32 wordsB[kWords];
static u8 bytesA[kBytes + 8];
static u8 bytesB[kBytes + 8];
static u16 halves[kWords];

typedef struct {
    float x, y, z, vx, vy, vz;
} Point;
static Point points[kPoints];

static u32 rotl(u32 v, u32 n) { return (v << n) | (v >> (32 - n)); }

/* Hashing, multiplication, shifts and data-dependent branches over registers only. */
NOINLINE static u32 integerLoops(u32 seed, u32 rounds) {
    u32 a = seed, b = seed ^ 0x9E3779B9u, c = 0x7F4A7C15u, d = 1;
    for (u32 i = 0; i < rounds; ++i) {
        a += b * 31u + (i >> 3);
        b ^= rotl(a, 7);
        c = c * 1664525u + 1013904223u;
        if ((c >> 28) > 7) d += a >> 5;
        else d -= b << 3;
        if ((s32)d < 0) d = ~d;
        a ^= c >> 11;
    }
    return a ^ b ^ c ^ d;
}

/* Calls nesting deep with several arguments: the recursion of the Takeuchi function. */
NOINLINE static s32 tak(s32 x, s32 y, s32 z) {
    if (y >= x) return z;
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));
}

NOINLINE static u32 treeSum(u32 depth, u32 v) {
    if (depth == 0) return v & 0xFF;
    return treeSum(depth - 1, v * 3u + 1u) + treeSum(depth - 1, v ^ (v >> 2)) + depth;
}

NOINLINE static u32 recursiveCalls(u32 seed, u32 rounds) {
    u32 sum = 0;
    for (u32 r = 0; r < rounds; ++r) {
        sum = sum * 7u + (u32)tak(18, 12, (s32)((seed + r) & 3) + 6);
        sum += treeSum(14, seed + r);
    }
    return sum;
}

/* Copies between buffers as words, halfwords and bytes (also at unaligned offsets), each pass
 * changing what it copies so that no pass is a plain memcpy. */
NOINLINE static void copyWords(u32* dst, const u32* src, u32 n, u32 k) {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i] + k;
}

NOINLINE static void copyBytes(u8* dst, const u8* src, u32 n, u32 k) {
    for (u32 i = 0; i < n; ++i) dst[i] = (u8)(src[i] ^ k);
}

NOINLINE static u32 memoryCopies(u32 seed, u32 passes) {
    for (u32 i = 0; i < kWords; ++i) wordsA[i] = seed * (i + 1u);
    for (u32 i = 0; i < kBytes; ++i) bytesA[i] = (u8)(i * 7u + seed);
    u32 sum = 0;
    for (u32 p = 0; p < passes; ++p) {
        copyWords(wordsB, wordsA, kWords, p);
        copyWords(wordsA, wordsB, kWords, sum);
        copyBytes(bytesB + (p & 3), bytesA + 1, kBytes, p);
        copyBytes(bytesA, bytesB + 3, kBytes, sum);
        for (u32 i = 0; i < kWords; ++i) halves[i] = (u16)(wordsA[i] >> (p & 7));
        sum += wordsA[p & (kWords - 1)] + bytesA[(p * 13u) & (kBytes - 1)] +
               halves[(p * 5u) & (kWords - 1)];
    }
    return sum;
}

/* A little stack machine: one dense switch (a jump table) per instruction, the shape of a
 * script interpreter. */
typedef struct {
    u32 stack[16];
    u32 sp, acc, pc;
} Machine;

NOINLINE static void step(Machine* m, u32 op, u32 n) {
    switch (op) {
    case 0:
        m->acc += m->stack[m->sp & 15];
        break;
    case 1:
        m->stack[++m->sp & 15] = m->acc;
        break;
    case 2:
        m->acc = m->stack[m->sp-- & 15] ^ (m->acc >> 1);
        break;
    case 3:
        m->acc *= 5u;
        break;
    case 4:
        m->acc -= n;
        break;
    case 5:
        m->acc ^= m->acc << 7;
        break;
    case 6:
        if (m->acc & 1) m->pc = (m->pc + 3) % kProgram;
        break;
    case 7:
        m->acc = rotl(m->acc, 9);
        break;
    case 8:
        m->stack[m->sp & 15] += m->acc;
        break;
    case 9:
        m->acc |= 0x100u;
        m->acc >>= 1;
        break;
    case 10:
        m->sp += m->acc & 1;
        break;
    default:
        m->acc += 0x1234u;
        break;
    }
}

NOINLINE static u32 interpreter(u32 seed, u32 steps) {
    u8 program[kProgram];
    for (u32 i = 0; i < kProgram; ++i) program[i] = (u8)((i * 5u + seed) % 12u);
    Machine m;
    m.sp = 4, m.acc = seed, m.pc = 0;
    for (u32 i = 0; i < 16; ++i) m.stack[i] = i * 3u + seed;
    for (u32 n = 0; n < steps; ++n) {
        step(&m, program[m.pc], n);
        m.pc = (m.pc + 1) % kProgram;
    }
    return m.acc + m.stack[m.sp & 15];
}

/* Points moved under gravity with damping and a bounce, then measured. */
NOINLINE static u32 floatMath(u32 seed, u32 frames) {
    for (u32 i = 0; i < kPoints; ++i) {
        Point* p = &points[i];
        p->x = (float)(s32)((i * 37u + seed) & 255u) * 0.25f;
        p->y = (float)(s32)((i * 11u) & 127u) + 10.0f;
        p->z = (float)(s32)(i & 63u) - 32.0f;
        p->vx = (float)(s32)(i % 7u) - 3.0f;
        p->vy = 0.0f;
        p->vz = (float)(s32)(i % 5u) * 0.5f;
    }
    const float dt = 1.0f / 60.0f;
    for (u32 f = 0; f < frames; ++f) {
        for (u32 i = 0; i < kPoints; ++i) {
            Point* p = &points[i];
            p->vy -= 9.8f * dt;
            p->vx *= 0.999f;
            p->vz *= 0.999f;
            p->x += p->vx * dt;
            p->y += p->vy * dt;
            p->z += p->vz * dt;
            if (p->y < 0.0f) {
                p->y = -p->y;
                p->vy = -p->vy * 0.8f;
            }
        }
    }
    float energy = 0.0f;
    for (u32 i = 0; i < kPoints; ++i) {
        const Point* p = &points[i];
        energy += p->vx * p->vx + p->vy * p->vy + p->vz * p->vz + p->y * 9.8f;
    }
    return (u32)(s32)energy;
}

u32 speedWork(u32 kind, u32 seed) {
    switch (kind) {
    case 0:
        return integerLoops(seed, 16000000);
    case 1:
        return recursiveCalls(seed, 1600);
    case 2:
        return memoryCopies(seed, 1600);
    case 3:
        return interpreter(seed, 20000000);
    default:
        return floatMath(seed, 40000);
    }
}

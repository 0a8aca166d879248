/* Computations whose results must come out the same from the recompiled guest module and from
 * this file compiled natively: switches, recursion, function pointers, 64-bit multiply and
 * divide, unaligned, byte and halfword memory, floats and conversions, a likely-branch loop.
 * Every input derives from get_input() so that the compiler cannot fold the work away; every
 * result goes out through emit(). Built for the guest with module.c and runtime_support.c, and
 * natively with tests/recompiler/meaning/native_main.c. */
#include <stdint.h>

void emit(uint32_t value);
uint32_t get_input(void);

static void emit64(uint64_t v) {
    emit((uint32_t)v);
    emit((uint32_t)(v >> 32));
}

static uint32_t floatBits(float f) {
    union {
        float f;
        uint32_t u;
    } v;
    v.f = f;
    return v.u;
}

/* Distinct work per case, so that the compiler writes a jump table rather than a lookup table. */
__attribute__((noinline)) static uint32_t dispatch(uint32_t op, uint32_t a, uint32_t b) {
    switch (op) {
    case 0:
        return a + b;
    case 1:
        return a - b * 3;
    case 2:
        return a * b;
    case 3:
        return a ^ (b << 3);
    case 4:
        return a / (b | 1);
    case 5:
        return (uint32_t)((int32_t)a >> (b & 31));
    case 6:
        return a % (b | 1);
    case 7:
        return ~a & (b + 7);
    case 8:
        return (a << (b & 7)) | 1;
    default:
        return 0xdeadbeefu;
    }
}

__attribute__((noinline)) static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

__attribute__((noinline)) static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t twice(uint32_t x) { return x * 2; }
static uint32_t square(uint32_t x) { return x * x; }
static uint32_t negate(uint32_t x) { return 0u - x; }
static uint32_t rotate(uint32_t x) { return (x >> 5) | (x << 27); }

typedef uint32_t (*Op)(uint32_t);
static Op volatile operations[4] = {twice, square, negate, rotate};

__attribute__((noinline)) static uint32_t apply(Op op, uint32_t x) { return op(x) + 1; }

static void switches(uint32_t seed) {
    for (uint32_t op = 0; op < 10; ++op) emit(dispatch(op, seed * 7 + op, seed + 3 * op));
}

static void recursion(uint32_t seed) {
    emit(fib(seed % 7 + 15));
    emit(ackermann(2, seed % 5 + 1));
}

static void functionPointers(uint32_t seed) {
    for (int i = 0; i < 4; ++i) emit(apply(operations[i], seed + (uint32_t)i));
}

static void arithmetic64(uint32_t seed) {
    uint64_t a = (uint64_t)seed * 0x9E3779B97F4A7C15ull;
    uint64_t b = ((uint64_t)seed << 20) + 12345;
    int64_t s = -(int64_t)a / 3;
    emit64(a);
    emit64(a * b);
    emit64((uint64_t)((int64_t)a * -7));
    emit64(a / b);
    emit64(a % b);
    emit64((uint64_t)(s / (int64_t)(b | 1)));
    emit64((uint64_t)(s % (int64_t)(b | 1)));
    emit64((uint64_t)seed * 0xFFFFFFFFu);
    emit64((uint64_t)((int64_t)(int32_t)(0u - seed) * (int64_t)(int32_t)(seed * 977)));
    emit64(a >> (seed & 31));
    emit64((uint64_t)((int64_t)s >> 17));
}

struct __attribute__((packed)) Record {
    uint8_t tag;
    uint32_t word;
    uint16_t half;
    int16_t signedHalf;
    int8_t signedByte;
    uint32_t tail;
};

static struct Record records[3];
static volatile int8_t bytes[8];
static volatile uint16_t halves[4];

static void memoryAccess(uint32_t seed) {
    for (int i = 0; i < 3; ++i) {
        records[i].tag = (uint8_t)(seed + i);
        records[i].word = seed * 0x01010101u + (uint32_t)i;
        records[i].half = (uint16_t)(seed * 33 + i);
        records[i].signedHalf = (int16_t)(0u - seed * 5);
        records[i].signedByte = (int8_t)(0u - seed - i);
        records[i].tail = ~seed;
    }
    uint32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        struct Record* volatile r = &records[i];
        sum = sum * 31 + r->word + r->half + (uint32_t)(int32_t)r->signedHalf + r->tag;
        sum = sum * 31 + (uint32_t)(int32_t)r->signedByte + r->tail;
    }
    emit(sum);
    for (int i = 0; i < 8; ++i) bytes[i] = (int8_t)(seed * (uint32_t)(i + 1) * 37);
    for (int i = 0; i < 4; ++i) halves[i] = (uint16_t)(seed * 1000u * (uint32_t)(i + 3));
    int32_t signedSum = 0;
    for (int i = 0; i < 8; ++i) signedSum += bytes[i];
    emit((uint32_t)signedSum);
    emit((uint32_t)(halves[0] + halves[1] * 3 + halves[2] * 5 + halves[3] * 7));
    emit((uint32_t)(int32_t)(int16_t)halves[3]);
}

static void floats(uint32_t seed) {
    float x = (float)(int32_t)seed / 7.0f;
    float y = (float)(int32_t)(0u - seed) * 0.25f + 3.5f;
    emit(floatBits(x));
    emit(floatBits(y));
    emit(floatBits(x * y - x / (y + 1000.0f)));
    emit((uint32_t)(int32_t)(x * 1000.0f));
    emit((uint32_t)(int32_t)y);
    emit((uint32_t)(x * 3.0f));
    emit(floatBits((float)(seed * 40000u)));
    emit(floatBits((float)(0u - seed)));
    emit(x < y);
    emit(x <= x);
    emit(x == y);
    emit(y > -1e9f);
    float acc = 0.0f;
    for (uint32_t i = 1; i <= seed % 16 + 10; ++i) acc += 1.0f / (float)i;
    emit(floatBits(acc));
}

/* sum += n, n -= 1 while n != 0, and a delay slot (sum += 1) that runs only when the branch is
 * taken. */
static uint32_t likelyLoop(uint32_t n) {
    uint32_t sum;
#if defined(__mips__)
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  move %0, $zero\n"
                     "1:\n"
                     "  addu %0, %0, %1\n"
                     "  addiu %1, %1, -1\n"
                     "  bnel %1, $zero, 1b\n"
                     "  addiu %0, %0, 1\n"
                     ".set pop\n"
                     : "=&r"(sum), "+r"(n));
#else
    sum = 0;
    for (;;) {
        sum += n;
        n -= 1;
        if (n == 0) break;
        sum += 1;
    }
#endif
    return sum;
}

/* HI and LO written one half at a time, accumulated into and read back: mtlo, mthi, then the
 * processor's own madd and msubu (as words: the assembler does not know them), mfhi, mflo. */
static uint64_t hiLo(uint32_t a, uint32_t b) {
    uint32_t hi, lo;
#if defined(__mips__)
    __asm__ volatile(".set push\n.set noreorder\n"
                     "  move $t0, %2\n"
                     "  move $t1, %3\n"
                     "  mtlo $t0\n"
                     "  mthi $t1\n"
                     "  .word 0x0109001c\n" /* madd $t0, $t1 */
                     "  .word 0x0129002f\n" /* msubu $t1, $t1 */
                     "  mfhi %0\n"
                     "  mflo %1\n"
                     ".set pop\n"
                     : "=r"(hi), "=r"(lo)
                     : "r"(a), "r"(b)
                     : "$8", "$9", "hi", "lo");
#else
    uint64_t acc = ((uint64_t)b << 32) | a;
    acc += (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b);
    acc -= (uint64_t)b * (uint64_t)b;
    hi = (uint32_t)(acc >> 32);
    lo = (uint32_t)acc;
#endif
    return ((uint64_t)hi << 32) | lo;
}

uint32_t run_all(void) {
    uint32_t seed = get_input();
    switches(seed);
    recursion(seed);
    functionPointers(seed);
    arithmetic64(seed);
    memoryAccess(seed);
    floats(seed);
    emit(likelyLoop(seed % 50 + 5));
    emit64(hiLo(seed * 0x9E3779B9u, seed ^ 0x80000001u));
    return seed ^ 0x5A5A5A5Au;
}

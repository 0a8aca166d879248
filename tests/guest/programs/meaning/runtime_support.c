/* What the compiler calls for a freestanding 32-bit MIPS target: 64-bit division and the block
 * copies. Shift-and-subtract, using only operations the target has. */
#include <stddef.h>
#include <stdint.h>

/* Builds the 64-bit quotient one bit at a time from the top, shifting each dividend bit into a
   running remainder and subtracting the divisor when it fits; 7 / 2 gives 3 and leaves 1. The
   unsigned entries return one of the two results directly. The signed ones divide magnitudes and
   put the sign back afterwards. */
static uint64_t divmod(uint64_t n, uint64_t d, uint64_t* remainder) {
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= (uint64_t)1 << i;
        }
    }
    *remainder = r;
    return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return divmod(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    divmod(n, d, &r);
    return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
    uint64_t r;
    /* Negating through unsigned subtraction keeps INT64_MIN defined, where a signed negation would
       overflow. */
    uint64_t q =
        divmod(n < 0 ? 0 - (uint64_t)n : (uint64_t)n, d < 0 ? 0 - (uint64_t)d : (uint64_t)d, &r);
    return (n < 0) != (d < 0) ? (int64_t)(0 - q) : (int64_t)q;
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    divmod(n < 0 ? 0 - (uint64_t)n : (uint64_t)n, d < 0 ? 0 - (uint64_t)d : (uint64_t)d, &r);
    /* The remainder takes the dividend's sign, as C requires: -7 % 2 is -1. */
    return n < 0 ? (int64_t)(0 - r) : (int64_t)r;
}

void* memcpy(void* dst, const void* src, size_t n) {
    uint8_t* d = dst;
    const uint8_t* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    uint8_t* d = dst;
    while (n--) *d++ = (uint8_t)value;
    return dst;
}

/* Weak starts that fall one per pass. chain_start branches into the middle of the last weak
 * start; the exported chain_end branches to every weak start, each of which lies in the middle
 * of the function before it once it has been dropped. With KT3_WEAK_STARTS 15 the last start
 * falls in pass 14 and the analysis ends normally; with 16 it still drops one in pass 15, the
 * last pass. */
#ifndef KT3_WEAK_STARTS
#error KT3_WEAK_STARTS must be 15 or 16
#endif
    .set noreorder
    .text
    .globl chain_start
    .type chain_start, @function
chain_start:
#if KT3_WEAK_STARTS == 16
    b w16 + 4
#else
    b w15 + 4
#endif
    nop
#define WEAK(n)     \
    .globl w##n ;   \
w##n:   ;           \
    nop ;           \
    nop
    WEAK(1)
    WEAK(2)
    WEAK(3)
    WEAK(4)
    WEAK(5)
    WEAK(6)
    WEAK(7)
    WEAK(8)
    WEAK(9)
    WEAK(10)
    WEAK(11)
    WEAK(12)
    WEAK(13)
    WEAK(14)
    WEAK(15)
#if KT3_WEAK_STARTS == 16
    WEAK(16)
#endif
    .globl chain_end
    .type chain_end, @function
chain_end:
#define BACK(n) b w##n ; nop
    BACK(1)
    BACK(2)
    BACK(3)
    BACK(4)
    BACK(5)
    BACK(6)
    BACK(7)
    BACK(8)
    BACK(9)
    BACK(10)
    BACK(11)
    BACK(12)
    BACK(13)
    BACK(14)
    BACK(15)
#if KT3_WEAK_STARTS == 16
    BACK(16)
#endif
    jr $ra
    nop

    .data
#define POINTER(n) .4byte w##n
    POINTER(1)
    POINTER(2)
    POINTER(3)
    POINTER(4)
    POINTER(5)
    POINTER(6)
    POINTER(7)
    POINTER(8)
    POINTER(9)
    POINTER(10)
    POINTER(11)
    POINTER(12)
    POINTER(13)
    POINTER(14)
    POINTER(15)
#if KT3_WEAK_STARTS == 16
    POINTER(16)
#endif

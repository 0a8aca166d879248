# HI16/LO16 pairs into a large array at offsets whose low halves lie on both sides of 0x8000,
# at base 0 and at 0x08804000 alike, so some pairs carry into the high half and some do not.
# Two HI16 share one LO16 at the end. Also an Allegrex-only instruction written as a word.
    .set noreorder
    .text
    .globl carry_sum
    .type carry_sum, @function
carry_sum:
    lui     $t0, %hi(big + 0x7000)
    lw      $v0, %lo(big + 0x7000)($t0)
    lui     $t1, %hi(big + 0x9000)
    lw      $t2, %lo(big + 0x9000)($t1)
    addu    $v0, $v0, $t2
    lui     $t1, %hi(big + 0xC000)
    addiu   $t1, $t1, %lo(big + 0xC000)
    lw      $t2, 0($t1)
    addu    $v0, $v0, $t2
    lui     $t3, %hi(big + 0xF000)
    lui     $t4, %hi(big + 0xF000)
    lw      $t2, %lo(big + 0xF000)($t3)
    addu    $v0, $v0, $t2
    .word   0x7C021420           # seb v0, v0 (Allegrex)
    jr      $ra
    nop
    .size carry_sum, .-carry_sum

    .data
    .globl big_pointer
big_pointer:
    .word   big + 0x9000
    .word   carry_sum

    .bss
    .balign 16
    .globl big
big:
    .space  0x10000

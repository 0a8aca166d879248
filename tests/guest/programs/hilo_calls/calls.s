# Each caller sets HI or LO and calls at once; the callee reads it before it writes it, directly
# or in a function it calls first.
    .set noreorder
    .text

# name(x): sets HI or LO (mthi or mtlo) to x, then returns callee(a, b).
.macro set_and_call name, set, callee, a, b
    .globl \name
    .type \name, @function
\name:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    \set    $a0
    li      $a0, \a
    jal     \callee
    li      $a1, \b
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8
    .size \name, .-\name
.endm

    set_and_call set_lo_and_call, mtlo, lo_then_mult, 3, 5

# lo_then_mult(a, b): the LO it was called with, plus a * b.
    .type lo_then_mult, @function
lo_then_mult:
    mflo    $v0
    mult    $a0, $a1
    mflo    $t0
    jr      $ra
    addu    $v0, $v0, $t0
    .size lo_then_mult, .-lo_then_mult

# middle(a, b): hi_then_rem(a, b) + a * b. It reads neither HI nor LO itself, and writes both on
# every path.
    .type middle, @function
middle:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     hi_then_rem
    nop
    mult    $a0, $a1
    mflo    $t0
    addu    $v0, $v0, $t0
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8
    .size middle, .-middle

# hi_then_rem(a, b): the HI it was called with, plus a % b.
    .type hi_then_rem, @function
hi_then_rem:
    mfhi    $v0
    div     $zero, $a0, $a1
    mfhi    $t0
    jr      $ra
    addu    $v0, $v0, $t0
    .size hi_then_rem, .-hi_then_rem

# Last, as it takes the linker's fill up to the next object (which would keep a callee from being
# called directly).
    set_and_call set_hi_and_call_middle, mthi, middle, 17, 5

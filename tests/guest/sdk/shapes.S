/* Code shaped the way the SDK's gcc and newlib write it, where it differs from what our own
 * programs give: calls and jumps through loaded pointers, a switch inside a loop, calls into
 * labels. */
    .set noreorder
    .set noat

/* newlib's locale functions: a table of function pointers, the only references to them. */
    .data
    .globl locale_ops
locale_ops:
    .word ascii_mbtowc, ascii_wctomb, ascii_mblen
offset_pointer:
    .word offset_entry

    .text

ascii_mbtowc:
    jr    $ra
    addiu $v0, $a0, 1000
ascii_wctomb:
    jr    $ra
    addiu $v0, $a0, 2000
ascii_mblen:
    jr    $ra
    li    $v0, 1

/* int mbtowc_through_locale(int c): a tail call through the pointer in locale_ops. */
    .globl mbtowc_through_locale
mbtowc_through_locale:
    lui   $t9, %hi(locale_ops)
    lw    $t9, %lo(locale_ops)($t9)
    jr    $t9
    nop

/* int wctomb_direct(int c): with a locale set, a tail call to ascii_wctomb by its address. */
    .globl wctomb_direct
wctomb_direct:
    lui   $v0, %hi(locale_ops)
    lw    $v0, %lo(locale_ops)($v0)
    beqz  $v0, 1f
    lui   $t9, %hi(ascii_wctomb)
    addiu $t9, $t9, %lo(ascii_wctomb)
    jr    $t9
    nop
1:  jr    $ra
    li    $v0, -1

/* int scale_or_offset(int x, int scale): x, or 2x + 7 with a scale. Its second half is entered
 * on its own at offset_entry (x + 7), which is no function start: the branch for scale 0 jumps
 * across it. */
    .globl scale_or_offset
scale_or_offset:
    beqz  $a1, 2f
    move  $v0, $a0
    sll   $a0, $a0, 1
offset_entry:
    addiu $v0, $a0, 7
2:  jr    $ra
    nop

/* int call_offset_by_pointer(int x): x + 7, through offset_pointer. */
    .globl call_offset_by_pointer
call_offset_by_pointer:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    lui   $t9, %hi(offset_pointer)
    lw    $t9, %lo(offset_pointer)($t9)
    jalr  $t9
    nop
    lw    $ra, 20($sp)
    jr    $ra
    addiu $sp, $sp, 24

/* int sum_with_helper(int x): 3x + 3, calling a local routine (x + 1) twice with bal. */
    .globl sum_with_helper
sum_with_helper:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    sw    $s0, 16($sp)
    bal   increment_routine
    move  $s0, $a0
    move  $a0, $v0
    bal   increment_routine
    addu  $s0, $s0, $v0
    addu  $v0, $s0, $v0
    lw    $s0, 16($sp)
    lw    $ra, 20($sp)
    jr    $ra
    addiu $sp, $sp, 24
    .globl increment_routine
increment_routine:
    jr    $ra
    addiu $v0, $a0, 1

/* int sum_codes(const u8* codes): codes 1 to 4 add 1, 20, 300 and 4000; others are skipped; a
 * 0 ends them. The table base is set up once, before the jump into the loop's test. */
    .globl sum_codes
sum_codes:
    lui   $a2, %hi(.Lcodes_table)
    addiu $a2, $a2, %lo(.Lcodes_table)
    j     .Lcond
    move  $v0, $zero
.Lcase1:
    b     .Lnext
    addiu $v0, $v0, 1
.Lcase2:
    b     .Lnext
    addiu $v0, $v0, 20
.Lcase3:
    addiu $v0, $v0, 300
.Lnext:
    addiu $a0, $a0, 1
.Lcond:
    lbu   $a1, 0($a0)
    beqz  $a1, .Lend
    addiu $a1, $a1, -1
    sltiu $at, $a1, 4
    beqz  $at, .Lnext
    sll   $a1, $a1, 2
    addu  $a1, $a1, $a2
    lw    $a1, 0($a1)
    jr    $a1
    nop
.Lend:
    jr    $ra
    nop
.Lcase4:
    b     .Lnext
    addiu $v0, $v0, 4000

    .section .rodata
    .balign 4
.Lcodes_table:
    .word .Lcase1, .Lcase2, .Lcase3, .Lcase4

# Corner cases of the function and jump-table analysis, as no compiler writes them on purpose.
# Labels that the test looks up are global symbols.
    .set noreorder
    .set noat
    .text

# A LUI whose pair addresses code is no table base: the JR stays unresolved.
    .globl lui_into_code
    .type lui_into_code, @function
lui_into_code:
    lui $1, %hi(lui_target)
    addiu $1, $1, %lo(lui_target)
    jr $1
    nop
    .globl lui_target
lui_target:
    jr $ra
    addiu $2, $zero, 1

# The SLTIU lies 31 words before the JR, out of reach: the table is read until its chain of
# relocated code pointers ends (six entries, not the four that the SLTIU allows).
    .globl far_sltiu
    .type far_sltiu, @function
far_sltiu:
    sltiu $1, $4, 4
    beqz $1, far_default
    nop
    .rept 24
    nop
    .endr
    sll $4, $4, 2
    lui $1, %hi(far_table)
    addu $1, $1, $4
    lw $1, %lo(far_table)($1)
    .globl far_jr
far_jr:
    jr $1
    nop
far_case0:
    jr $ra
    addiu $2, $zero, 10
far_case1:
    jr $ra
    addiu $2, $zero, 11
far_case2:
    jr $ra
    addiu $2, $zero, 12
far_case3:
    jr $ra
    addiu $2, $zero, 13
far_case4:
    jr $ra
    addiu $2, $zero, 14
far_case5:
    jr $ra
    addiu $2, $zero, 15
far_default:
    jr $ra
    addiu $2, $zero, -1

# weak_fn is only pointed to from data; a branch into its middle makes it a label of the
# function before it.
    .globl jumps_into_weak
    .type jumps_into_weak, @function
jumps_into_weak:
    b weak_mid
    nop
    .globl weak_fn
    .type weak_fn, @function
weak_fn:
    addiu $2, $zero, 2
    .globl weak_mid
weak_mid:
    jr $ra
    nop

# exported_fn is exported (a strong start): a branch into its middle becomes its entry.
    .globl jumps_into_export
    .type jumps_into_export, @function
jumps_into_export:
    b exported_mid
    nop
    .globl exported_fn
    .type exported_fn, @function
exported_fn:
    addiu $2, $zero, 3
    .globl exported_mid
exported_mid:
    jr $ra
    nop

    .data
    .globl weak_pointer
weak_pointer:
    .4byte weak_fn

    .section .rodata
    .balign 4
    .globl far_table
far_table:
    .4byte far_case0, far_case1, far_case2, far_case3, far_case4, far_case5
    .4byte 0

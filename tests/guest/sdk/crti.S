/* The C runtime's _init and _fini, as crti/crtbegin/crtend/crtn leave them: each one function
 * in its own section, outside .text, that runs the constructor or destructor list. */
    .set noreorder

    .macro runtime_list_caller name, section, runs
    .section \section,"ax",@progbits
    .globl \name
    .type \name,@function
\name:
    addiu $sp, $sp, -32
    sw    $ra, 20($sp)
    jal   \runs
    nop
    lw    $ra, 20($sp)
    jr    $ra
    addiu $sp, $sp, 32
    .size \name, .-\name
    .endm

    runtime_list_caller _init, .init, __do_global_ctors_aux
    runtime_list_caller _fini, .fini, __do_global_dtors_aux

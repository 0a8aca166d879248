# Guest programs of the analysis tests. -Wa,-L keeps the assembler's local labels in the symbol
# table, so the tests find the compiler's own jump tables ($JTI...) and their sizes there.
kt3_guest_program(analysis_c SOURCES guest/analysis_c.c CFLAGS -Wa,-L VARIANT nosections)
kt3_guest_program(analysis_asm SOURCES guest/analysis_asm.c guest/analysis_asm.s)
kt3_guest_program(analysis_passes15 SOURCES guest/analysis_passes.c guest/analysis_passes.S
    CFLAGS -DKT3_WEAK_STARTS=15)
kt3_guest_program(analysis_passes16 SOURCES guest/analysis_passes.c guest/analysis_passes.S
    CFLAGS -DKT3_WEAK_STARTS=16)

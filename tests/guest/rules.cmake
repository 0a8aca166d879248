# The loader's program: linked both as a PRX and at the fixed address, in every file variant.
kt3_guest_program(loader_relocs SOURCES loader/relocs.c loader/relocs_asm.s
    FIXED_ADDRESS 0x08804000 VARIANT sce psp nosections)

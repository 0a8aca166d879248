# The loader's program: linked both as a PRX and at the fixed address, in every file variant.
kt3_guest_program(loader_relocs SOURCES loader/relocs.c loader/relocs_asm.s
    FIXED_ADDRESS 0x08804000 VARIANT sce psp nosections)

# A program shaped like the usual PSP SDK's output: crt0 with .init and .fini, constructors in
# .ctors, and hand-written code in the shapes of gcc and newlib.
kt3_guest_program(sdk_start SOURCES sdk/crti.S sdk/crt0.c sdk/shapes.S sdk/eabi.S sdk/main.c
    LINKER_SCRIPT sdk/sdk.ld CFLAGS -fno-use-init-array)

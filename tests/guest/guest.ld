/* Layout of a guest program. The base is 0 for a PRX and the fixed address otherwise
   (--defsym=__kt3_base=...); everything after it is placed relative to it, so both links of the
   same objects have the same segment contents apart from the relocated words. */
ENTRY(module_start)
PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}
SECTIONS {
  . = __kt3_base;
  .text : { *(.text.start) *(.text .text.*) } :text
  .sceStub.text : { *(SORT(.sceStub.text.*)) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(16);
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .got : { *(.got) } :data
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :data
  _gp = ALIGN(16) + 0x7FF0;
  /* Records for make_prx; not loaded. */
  .kt3.module (INFO) : { KEEP(*(.kt3.module)) }
  .kt3.imports (INFO) : { KEEP(*(.kt3.imports)) }
  .kt3.exports (INFO) : { KEEP(*(.kt3.exports)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.mdebug.*) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}

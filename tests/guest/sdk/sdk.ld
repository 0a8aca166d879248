/* Layout of a program shaped like the usual PSP SDK's output: the C runtime's .init and .fini
   around .text, the import stubs after them, constructor and destructor lists in data. The base
   is 0 for a PRX (--defsym=__kt3_base=...). */
ENTRY(module_start)
PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}
SECTIONS {
  . = __kt3_base;
  .init : { KEEP(*(.init)) } :text
  . = ALIGN(64);
  .text : { *(.text .text.*) } :text
  .fini : { KEEP(*(.fini)) } :text
  . = ALIGN(16);
  .sceStub.text : { *(SORT(.sceStub.text.*)) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(16);
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .ctors : { __ctors_start = .; KEEP(*(.ctors)) __ctors_end = .; } :data
  .dtors : { __dtors_start = .; KEEP(*(.dtors)) __dtors_end = .; } :data
  .got : { *(.got) } :data
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) } :data
  _gp = ALIGN(16) + 0x7FF0;
  /* Records for make_prx; not loaded. */
  .kt3.module (INFO) : { KEEP(*(.kt3.module)) }
  .kt3.imports (INFO) : { KEEP(*(.kt3.imports)) }
  .kt3.exports (INFO) : { KEEP(*(.kt3.exports)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.mdebug.*) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}

# Guest programs: MIPS C and assembly of ours, built into PSP modules that tests load, analyse,
# recompile and run.
#
# Convention
#   - Every tests/guest/programs/<name>.c, .s or .S, and every folder tests/guest/programs/<name>/
#     (all its .c, .s and .S files), is a guest program <name>: nothing to add to CMake.
#   - A program that needs options is declared in a tests/<folder>/rules.cmake with
#       kt3_guest_program(<name> SOURCES file... [FIXED_ADDRESS addr] [VARIANT variant...]
#                         [CFLAGS flag...] [LINKER_SCRIPT file])
#     Relative sources are taken from the folder of the calling rules.cmake.
#   - Sources include "psp_guest.h" (tests/guest/include) to declare the module, its imports and
#     exports. clang-14 compiles for a subset that Allegrex runs: MIPS II, no `mul`, no trap
#     after division, single-precision float only (no double), no PIC, no small data. Allegrex-
#     only and VFPU instructions are written as `.word` (KT3_WORD in C). There is no C library:
#     freestanding code only (no 64-bit multiply or divide, no memcpy unless the program has one).
#   - Outputs, in KT3_GUEST_DIR (${CMAKE_BINARY_DIR}/tests/guest; test programs get it as the
#     compile definition KT3_GUEST_DIR):
#       <name>.prx               PRX (type 0xFFA0, linked at 0, PSP relocations)
#       <name>.fixed.elf         with FIXED_ADDRESS: the same objects as a fixed ELF at addr
#       <name>.sce.prx           VARIANT sce: behind a 64-byte "~SCE" header
#       <name>.psp.prx           VARIANT psp: marked encrypted ("~PSP")
#       <name>.nosections.prx    VARIANT nosections: without section headers
#       <name>.linked.elf        ld.lld's output, with symbols, for llvm-objdump-14 -dr
#   - Every test program depends on kt3_guest_programs, so building a test builds the programs.

include_guard(GLOBAL)

find_program(KT3_GUEST_CC clang-14 REQUIRED)
find_program(KT3_GUEST_LD ld.lld-14 REQUIRED)

set(KT3_GUEST_DIR "${CMAKE_BINARY_DIR}/tests/guest")
set(KT3_GUEST_LINKER_SCRIPT "${CMAKE_SOURCE_DIR}/tests/guest/guest.ld")
set(KT3_GUEST_CFLAGS --target=mipsel-unknown-elf -march=mips2 -mabi=32 -mno-abicalls -fno-pic
    -G0 -mhard-float -msingle-float -mno-check-zero-division -ffreestanding -nostdlib -O2
    -fomit-frame-pointer -Qunused-arguments -Wall -I "${CMAKE_SOURCE_DIR}/tests/guest/include")

add_executable(kt3_make_prx "${CMAKE_SOURCE_DIR}/tests/tools/make_prx.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/psp_elf_writer.cpp")
target_include_directories(kt3_make_prx PRIVATE "${CMAKE_SOURCE_DIR}/tests")
kt3_warnings(kt3_make_prx)
set_target_properties(kt3_make_prx PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

add_custom_target(kt3_guest_programs ALL)

function(kt3_guest_program name)
  cmake_parse_arguments(ARG "" "FIXED_ADDRESS;LINKER_SCRIPT" "SOURCES;VARIANT;CFLAGS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "kt3_guest_program(${name}): no SOURCES")
  endif()
  set(script "${KT3_GUEST_LINKER_SCRIPT}")
  if(ARG_LINKER_SCRIPT)
    get_filename_component(script "${ARG_LINKER_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
  endif()
  set(out "${KT3_GUEST_DIR}")
  set(objects "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
    get_filename_component(stem "${src}" NAME)
    set(obj "${out}/obj/${name}/${stem}.o")
    # Plain assembly (.s) is not preprocessed and has no header dependencies.
    set(deps "")
    if(NOT src MATCHES "\\.s$")
      set(deps -MD -MF "${obj}.d" DEPFILE "${obj}.d")
    endif()
    list(SUBLIST deps 0 3 depflags)
    list(SUBLIST deps 3 2 depfile)
    add_custom_command(OUTPUT "${obj}"
      COMMAND "${KT3_GUEST_CC}" ${KT3_GUEST_CFLAGS} ${ARG_CFLAGS} ${depflags}
              -c "${src}" -o "${obj}"
      DEPENDS "${src}" ${depfile}
      COMMENT "Guest program ${name}: ${stem}" VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()

  # kt3_guest_link_(output base): one link of the objects.
  macro(kt3_guest_link_ linked base)
    add_custom_command(OUTPUT "${linked}"
      COMMAND "${KT3_GUEST_LD}" -m elf32ltsmip --emit-relocs --defsym=__kt3_base=${base}
              -T "${script}" ${objects} -o "${linked}"
      DEPENDS ${objects} "${script}"
      COMMENT "Linking guest program ${linked}" VERBATIM)
  endmacro()

  set(outputs "")
  kt3_guest_link_("${out}/${name}.linked.elf" 0)
  foreach(variant IN ITEMS "" ${ARG_VARIANT})
    if(variant STREQUAL "")
      set(file "${out}/${name}.prx")
      set(flags "")
    else()
      if(NOT variant MATCHES "^(sce|psp|nosections)$")
        message(FATAL_ERROR "kt3_guest_program(${name}): unknown VARIANT ${variant}")
      endif()
      set(file "${out}/${name}.${variant}.prx")
      set(flags --variant ${variant})
    endif()
    add_custom_command(OUTPUT "${file}"
      COMMAND kt3_make_prx ${flags} "${out}/${name}.linked.elf" "${file}"
      DEPENDS kt3_make_prx "${out}/${name}.linked.elf" VERBATIM)
    list(APPEND outputs "${file}")
  endforeach()
  if(ARG_FIXED_ADDRESS)
    kt3_guest_link_("${out}/${name}.fixed.linked.elf" ${ARG_FIXED_ADDRESS})
    add_custom_command(OUTPUT "${out}/${name}.fixed.elf"
      COMMAND kt3_make_prx --fixed "${out}/${name}.fixed.linked.elf" "${out}/${name}.fixed.elf"
      DEPENDS kt3_make_prx "${out}/${name}.fixed.linked.elf" VERBATIM)
    list(APPEND outputs "${out}/${name}.fixed.elf")
  endif()
  add_custom_target(kt3_guest_${name} DEPENDS ${outputs})
  add_dependencies(kt3_guest_programs kt3_guest_${name})
endfunction()

# Programs by convention.
file(GLOB _kt3_guest_entries CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/guest/programs/*")
foreach(entry IN LISTS _kt3_guest_entries)
  get_filename_component(name "${entry}" NAME_WE)
  if(IS_DIRECTORY "${entry}")
    file(GLOB sources CONFIGURE_DEPENDS "${entry}/*.c" "${entry}/*.s" "${entry}/*.S")
    if(sources)
      kt3_guest_program(${name} SOURCES ${sources})
    endif()
  elseif(entry MATCHES "\\.(c|s|S)$")
    kt3_guest_program(${name} SOURCES "${entry}")
  endif()
endforeach()

# At the end of the configuration, when every test program exists: each builds after the guest
# programs and knows where they are.
function(kt3_guest_programs_for_tests_)
  if(NOT KT3_BUILD_TESTS)
    return()
  endif()
  get_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}/tests" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT t STREQUAL "kt3_make_prx" AND type MATCHES "EXECUTABLE|STATIC_LIBRARY")
      add_dependencies(${t} kt3_guest_programs)
      target_compile_definitions(${t} PRIVATE KT3_GUEST_DIR="${KT3_GUEST_DIR}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kt3_guest_programs_for_tests_)

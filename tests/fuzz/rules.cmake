# libFuzzer targets, built only by a fuzz build (clang, -DKT3_BUILD_FUZZERS=ON; see scripts/fuzz).
# Every tests/fuzz/<name>_fuzz.cpp becomes the program fuzz/<name>_fuzz linked against the
# recompiler's readers (the ATRAC3plus target also gets the decoder's sources, the save-data
# PARAM.SFO and AT3 header targets their readers' own sources, the program-stream target the
# PSMF readers, the PNG target the launcher's and the save dialogs' decoders, the settings target
# the launcher's settings file, the display-list target the runtime's core, host and graphics
# archives, the SAS target the synthesiser's sources and the core archive); fuzz_seeds writes
# each target's starting corpus.
if(NOT KT3_BUILD_FUZZERS)
  return()
endif()

set(KT3_FUZZ_OUTPUT_DIR "${CMAKE_BINARY_DIR}/fuzz")
add_custom_target(kt3_fuzzers)

# The launcher's file and folder helpers, for the targets on launcher readers.
set(launcher_utils "${CMAKE_SOURCE_DIR}/src/launcher/launcher_utils.cpp"
  "${CMAKE_SOURCE_DIR}/src/launcher/launcher_utils_posix.cpp" "${CMAKE_SOURCE_DIR}/src/launcher/environment.cpp")
file(GLOB fuzz_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp")
foreach(source IN LISTS fuzz_sources)
  get_filename_component(name "${source}" NAME_WE)
  add_executable(${name} "${source}")
  kt3_warnings(${name})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/sdk")
  target_link_libraries(${name} PRIVATE kt3_recompiler)
  if(name STREQUAL "atrac3plus_frame_fuzz")
    # The decoder's own sources: the media library would bring the whole runtime.
    file(GLOB atrac_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/runtime/media/atrac3plus/*.cpp")
    target_sources(${name} PRIVATE ${atrac_sources} "${CMAKE_SOURCE_DIR}/src/runtime/media/atrac_decoder.cpp")
    # The transforms run the same fixed loops whatever the frame holds: tracing their comparisons
    # gives the mutator nothing and took half of every input's time. Their edges and the
    # sanitizers stay.
    set_source_files_properties("${CMAKE_SOURCE_DIR}/src/runtime/media/atrac3plus/atrac3plus_reconstruct.cpp"
      PROPERTIES COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp")
  endif()
  if(name STREQUAL "program_stream_fuzz")
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/runtime/media/psmf_header.cpp"
      "${CMAKE_SOURCE_DIR}/src/runtime/media/program_stream.cpp")
  endif()
  if(name STREQUAL "atrac_riff_fuzz")
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/runtime/media/atrac_riff.cpp")
  endif()
  if(name STREQUAL "save_sfo_fuzz")
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/runtime/utility/sfo_table.cpp")
  endif()
  if(name STREQUAL "png_icon_fuzz")
    target_sources(${name} PRIVATE ${launcher_utils} "${CMAKE_SOURCE_DIR}/src/launcher/png_codec.cpp"
      "${CMAKE_SOURCE_DIR}/src/launcher/rgba_image.cpp" "${CMAKE_SOURCE_DIR}/src/runtime/utility/save_icon_decoder.cpp")
    target_link_libraries(${name} PRIVATE kt3_png)
  endif()
  if(name STREQUAL "settings_ini_fuzz")
    target_sources(${name} PRIVATE ${launcher_utils} "${CMAKE_SOURCE_DIR}/src/launcher/launcher_settings.cpp"
      "${CMAKE_SOURCE_DIR}/src/launcher/key_value_file.cpp")
    target_link_libraries(${name} PRIVATE kt3_settings)
  endif()
  if(name STREQUAL "display_list_fuzz" OR name STREQUAL "sas_voice_fuzz")
    # Guest memory with the space outside its regions fenced off. The archives are searched as
    # one group: the GE code calls into the core and the host's settings and back; the linker
    # takes from them only what the target reaches.
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/fuzz/fenced_guest_memory_posix.cpp")
    set(runtime_pieces kt3_rt_core)
    if(name STREQUAL "display_list_fuzz")
      list(PREPEND runtime_pieces kt3_rt_gpu)
      list(APPEND runtime_pieces kt3_rt_host)
    else()
      # The synthesiser's own sources: the media archive would bring the movie decoders too.
      target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/runtime/media/sas_core.cpp"
        "${CMAKE_SOURCE_DIR}/src/runtime/media/sas_voice.cpp" "${CMAKE_SOURCE_DIR}/src/runtime/media/sas_reverb.cpp"
        "${CMAKE_SOURCE_DIR}/src/runtime/media/wav_dump_file.cpp")
    endif()
    list(JOIN runtime_pieces "," pieces)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${pieces}>")
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KT3_FUZZ_OUTPUT_DIR}")
  add_dependencies(kt3_fuzzers ${name})
endforeach()

add_executable(fuzz_seeds "${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_seeds.cpp")
kt3_warnings(fuzz_seeds)
target_include_directories(fuzz_seeds PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(fuzz_seeds PRIVATE kt3_test_support kt3_settings PNG::PNG)
set_target_properties(fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KT3_FUZZ_OUTPUT_DIR}")
add_dependencies(kt3_fuzzers fuzz_seeds)

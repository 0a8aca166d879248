# Build information: captured from git at every build, written only when it changed, so an
# unchanged tree does not relink.
set(KT3_BUILD_INFO_HEADER "${CMAKE_BINARY_DIR}/generated/build_info_values.h")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_kt3_compiler "GCC ${CMAKE_CXX_COMPILER_VERSION}")
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_kt3_compiler "Clang ${CMAKE_CXX_COMPILER_VERSION}")
else()
  set(_kt3_compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
add_custom_target(kt3_build_info_values
  COMMAND "${CMAKE_COMMAND}"
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${KT3_BUILD_INFO_HEADER}
    "-DCOMPILER=${_kt3_compiler}"
    -DCONFIGURATION=${CMAKE_BUILD_TYPE}
    -P "${CMAKE_SOURCE_DIR}/cmake/capture_build_info.cmake"
  BYPRODUCTS "${KT3_BUILD_INFO_HEADER}"
  COMMENT "Capturing build information"
  VERBATIM)

# Run as a script at build time: writes build_info_values.h from the state of the git checkout.
find_package(Git QUIET)
set(full_commit "0000000000000000000000000000000000000000")
set(branch "unknown")
set(commit_date "")
set(dirty 0)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(full_commit "${out}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --abbrev-ref HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND NOT out STREQUAL "")
      set(branch "${out}")
    endif()
    execute_process(COMMAND "${GIT_EXECUTABLE}" show -s --format=%cs HEAD WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0)
      set(commit_date "${out}")
    endif()
    execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
      WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT out STREQUAL "")
      set(dirty 1)
    endif()
  endif()
endif()
# Keep the values safe inside C string literals.
string(REGEX REPLACE "[^A-Za-z0-9._/+-]" "_" branch "${branch}")
foreach(var COMPILER CONFIGURATION)
  string(REPLACE "\"" "_" ${var} "${${var}}")
  string(REPLACE "\\" "_" ${var} "${${var}}")
endforeach()
string(TIMESTAMP today "%Y-%m-%d" UTC)
if(commit_date STREQUAL "")
  set(commit_date "${today}")
endif()

# The identity of the build without its time: the file is rewritten only when this changes.
set(identity "${full_commit}|${branch}|${commit_date}|${dirty}|${COMPILER}|${CONFIGURATION}")
if(EXISTS "${OUTPUT}")
  file(STRINGS "${OUTPUT}" old REGEX "^// identity: " LIMIT_COUNT 1)
  if(old STREQUAL "// identity: ${identity}")
    return()
  endif()
endif()
string(TIMESTAMP build_time "%Y-%m-%d %H:%M UTC" UTC)
file(WRITE "${OUTPUT}.tmp"
"// identity: ${identity}
// Written by cmake/capture_build_info.cmake at build time.
#pragma once
#define KT3_BUILD_FULL_COMMIT \"${full_commit}\"
#define KT3_BUILD_BRANCH \"${branch}\"
#define KT3_BUILD_COMMIT_DATE \"${commit_date}\"
#define KT3_BUILD_TIME \"${build_time}\"
#define KT3_BUILD_COMPILER \"${COMPILER}\"
#define KT3_BUILD_CONFIGURATION \"${CONFIGURATION}\"
#define KT3_BUILD_DIRTY ${dirty}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

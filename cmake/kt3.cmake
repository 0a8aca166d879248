# Helpers shared by the CMakeLists.txt files.

# OS calls live in *_posix.cpp and *_win32.cpp files; a build takes the ones of its target.
if(WIN32)
  set(KT3_OS win32)
  set(KT3_OTHER_OS posix)
else()
  set(KT3_OS posix)
  set(KT3_OTHER_OS win32)
endif()

# Warnings for our own code (never for third-party sources).
function(kt3_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A static library from the sources of one folder.
#   kt3_library(NAME DIR dir [GLOB] [FILES f...] [EXCLUDE f...] [LINK lib...])
# GLOB takes every .cpp and .c in DIR (and in its SUBDIRS); FILES adds named files.
function(kt3_library name)
  cmake_parse_arguments(ARG "GLOB" "DIR" "FILES;EXCLUDE;LINK;SUBDIRS" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/${ARG_DIR}")
  set(sources "")
  if(ARG_GLOB)
    foreach(sub IN ITEMS "." ${ARG_SUBDIRS})
      file(GLOB found CONFIGURE_DEPENDS "${dir}/${sub}/*.cpp" "${dir}/${sub}/*.c")
      list(APPEND sources ${found})
    endforeach()
    list(TRANSFORM sources REPLACE "/\\./" "/")
  endif()
  foreach(f IN LISTS ARG_FILES)
    list(APPEND sources "${dir}/${f}")
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${dir}/${ex}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(FILTER sources EXCLUDE REGEX "_${KT3_OTHER_OS}\\.cpp$")
  if(NOT sources)
    message(FATAL_ERROR "${name}: no sources in ${ARG_DIR}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/sdk")
  kt3_warnings(${name})
  kt3_require_targets(${name} ${ARG_LINK})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# Stops the configure run on a library of ours that does not exist: CMake would otherwise take a
# misspelt name for a system library and leave it to the linker.
function(kt3_require_targets user)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^kt3" AND NOT TARGET ${lib})
      message(FATAL_ERROR "${user} links ${lib}, which is no library of this project")
    endif()
  endforeach()
endfunction()

# Links the given static libraries, each whole: the HLE tables register themselves
# from static initialisers, which a plain static link would drop.
function(kt3_link_whole target scope)
  kt3_require_targets(${target} ${ARGN})
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

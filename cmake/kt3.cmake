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
# GLOB takes every .cpp and .c in DIR (and in its SUBDIRS); FILES adds named files that exist.
# Nothing is created while there are no sources yet, so a subsystem's target appears with its
# first file.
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
    if(EXISTS "${dir}/${f}")
      list(APPEND sources "${dir}/${f}")
    endif()
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${dir}/${ex}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(FILTER sources EXCLUDE REGEX "_${KT3_OTHER_OS}\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/sdk")
  kt3_warnings(${name})
  foreach(lib IN LISTS ARG_LINK)
    if(TARGET ${lib} OR NOT lib MATCHES "^kt3_")
      target_link_libraries(${name} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()

# Links the given static libraries that exist, each whole: the HLE tables register themselves
# from static initialisers, which a plain static link would drop.
function(kt3_link_whole target scope)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endif()
  endforeach()
endfunction()

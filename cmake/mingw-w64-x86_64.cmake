# Cross-building for Windows x86-64 with Debian's mingw-w64 (posix threads, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries come from the mingw-w64 sysroot and from the cross-built folders of the dependency
# cache, never from the build machine's own.
include("${CMAKE_CURRENT_LIST_DIR}/deps_dir.cmake")
file(GLOB _kt3_win_roots LIST_DIRECTORIES true "${KT3_DEFAULT_DEPS_DIR}/win64/*")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${_kt3_win_roots})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine.
find_program(KT3_WINE wine)
if(KT3_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KT3_WINE}")
endif()

# Third-party dependencies. SDL3 and Dear ImGui come from the cache that scripts/bootstrap fills;
# everything else from Debian's -dev packages.

include("${CMAKE_CURRENT_LIST_DIR}/deps_dir.cmake")
set(KT3_DEPS_DIR "${KT3_DEFAULT_DEPS_DIR}" CACHE PATH "Dependency cache made by scripts/bootstrap")
# The Windows build reads the cross-built libraries' record instead.
if(WIN32)
  set(_deps_file "${KT3_DEPS_DIR}/deps-win64.cmake")
else()
  set(_deps_file "${KT3_DEPS_DIR}/deps.cmake")
endif()
if(NOT EXISTS "${_deps_file}")
  message(FATAL_ERROR "No dependency cache in ${KT3_DEPS_DIR}: run scripts/bootstrap first")
endif()
include("${_deps_file}")

find_package(Threads REQUIRED)
if(WIN32)
  # Digests come from BCrypt, PNG from the Imaging Component, fonts from GDI, fibers from the
  # system; the rest is cross-built.
  find_package(SDL3 REQUIRED CONFIG PATHS "${KT3_SDL3_DIR}" NO_DEFAULT_PATH)
  find_package(OpenGL REQUIRED COMPONENTS OpenGL)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(OpenGL REQUIRED COMPONENTS OpenGL)
  find_package(PNG REQUIRED)
  find_package(SDL3 REQUIRED CONFIG PATHS "${KT3_SDL3_DIR}" NO_DEFAULT_PATH)
endif()

# Dear ImGui with the SDL3 platform and OpenGL3 renderer backends; compiled into each deliverable.
add_library(kt3_imgui STATIC
  "${KT3_IMGUI_DIR}/imgui.cpp"
  "${KT3_IMGUI_DIR}/imgui_draw.cpp"
  "${KT3_IMGUI_DIR}/imgui_tables.cpp"
  "${KT3_IMGUI_DIR}/imgui_widgets.cpp"
  "${KT3_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp"
  "${KT3_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp")
target_include_directories(kt3_imgui SYSTEM PUBLIC "${KT3_IMGUI_DIR}" "${KT3_IMGUI_DIR}/backends")
# Neither deliverable reads or writes an ImGui settings file.
target_compile_definitions(kt3_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
target_link_libraries(kt3_imgui PUBLIC SDL3::SDL3-static)
set_target_properties(kt3_imgui PROPERTIES CXX_VISIBILITY_PRESET hidden)

if(WIN32)
  # libavcodec, cross-built with its H.264 decoder (and the ATRAC3plus one the tests compare with).
  add_library(kt3_libavcodec INTERFACE)
  target_include_directories(kt3_libavcodec SYSTEM INTERFACE "${KT3_WIN_FFMPEG_DIR}/include")
  target_link_libraries(kt3_libavcodec INTERFACE "${KT3_WIN_FFMPEG_DIR}/lib/libavcodec.a"
    "${KT3_WIN_FFMPEG_DIR}/lib/libavutil.a" bcrypt)
  add_library(PkgConfig::KT3_LIBAVCODEC ALIAS kt3_libavcodec)
else()
  # Boost.Context's fcontext switch carries the guest threads' fibers.
  find_package(Boost REQUIRED COMPONENTS context)
  # H.264 movie video is decoded by libavcodec.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KT3_LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
endif()

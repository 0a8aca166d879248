# Stand-ins for the Microsoft tools (and a child for the process tests), copied by the Windows
# tests under each tool's name.
if(WIN32)
  add_executable(kt3_recording_tool "${CMAKE_CURRENT_LIST_DIR}/helper/recording_tool_win32.cpp")
  kt3_warnings(kt3_recording_tool)
  target_link_libraries(kt3_recording_tool PRIVATE shell32)
  set_target_properties(kt3_recording_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KT3_TEST_OUTPUT_DIR}")
  add_dependencies(launcher_tests kt3_recording_tool)
endif()

# A stand-in for the launcher that the kill-on-close tests start and kill.
if(NOT WIN32)
  add_executable(kt3_launcher_job_helper "${CMAKE_CURRENT_LIST_DIR}/helper/kill_helper.cpp")
  kt3_warnings(kt3_launcher_job_helper)
  target_link_libraries(kt3_launcher_job_helper PRIVATE kt3_launcher)
  set_target_properties(kt3_launcher_job_helper PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KT3_TEST_OUTPUT_DIR}")
  add_dependencies(launcher_tests kt3_launcher_job_helper)
endif()

# The headless tests run the launcher program itself, with the sdk folder beside it.
add_dependencies(launcher_tests KT3Launcher)

# The road test builds games against the runtime library in the dist folder. A game of the
# sanitised build loads the sanitiser's runtime through that library, so the test preloads it.
add_dependencies(launcher_tests kt3runtime)
set(asan_runtime "")
if(KT3_SANITIZE)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libasan.so
    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
target_compile_definitions(launcher_tests PRIVATE KT3_ROAD_SANITIZED=$<BOOL:${KT3_SANITIZE}>
  KT3_ROAD_ASAN_RUNTIME="${asan_runtime}")

# The window tests build the demo disc with the launcher program and its runtime.
if(NOT WIN32)
  add_dependencies(launcher_gui_tests KT3Launcher kt3_demo_disc kt3runtime)
endif()

# The movie road test makes its movie with libavcodec's H.264 encoder.
target_link_libraries(launcher_tests PRIVATE PkgConfig::KT3_LIBAVCODEC)

# The library test links a C program against the built libkt3runtime.so.
add_dependencies(runtime_core_tests kt3runtime)
target_compile_definitions(runtime_core_tests PRIVATE
  KT3_RUNTIME_LIBRARY="$<TARGET_FILE:kt3runtime>" KT3_SANITIZED=$<BOOL:${KT3_SANITIZE}>)

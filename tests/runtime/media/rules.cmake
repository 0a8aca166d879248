# The ATRAC3plus tests compare the native decoder with libavcodec's atrac3p decoder.
if(TARGET runtime_atrac3plus_tests)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KT3_LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
  target_link_libraries(runtime_atrac3plus_tests PRIVATE PkgConfig::KT3_LIBAVCODEC)
endif()

# The ATRAC3plus tests compare the native decoder with libavcodec's atrac3p decoder.
target_link_libraries(runtime_atrac3plus_tests PRIVATE PkgConfig::KT3_LIBAVCODEC)

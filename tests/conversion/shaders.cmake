find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
vesk_test(lz4_block_tests SOURCES lz4_block_test.cpp DEPS vesk_conversion PkgConfig::LZ4)
vesk_test(shader_gles_text_tests SOURCES shader_gles_text_test.cpp glsl_check.cpp DEPS vesk_conversion)

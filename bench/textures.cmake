vesk_bench(bench_textures SOURCES textures_bench.cpp DEPS vesk_conversion)
target_include_directories(bench_textures PRIVATE "${CMAKE_SOURCE_DIR}/tests/conversion")

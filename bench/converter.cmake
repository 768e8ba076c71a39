# The whole conversion of a generated game folder against a plain copy of
# the same files, and the peak memory of `vesk convert` in a child process.
# VESK_CONVERTER_BENCH_MB (environment, at run time) sizes the folder:
# 256 by default, 1024 for the full-size run.
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")
vesk_bench(bench_converter SOURCES converter_bench.cpp DEPS vesk_conversion)
target_compile_definitions(bench_converter PRIVATE
  VESK_PROGRAM="$<TARGET_FILE:vesk>" VESK_GENERATOR="$<TARGET_FILE:generate_sample_game>"
  VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}")
add_dependencies(bench_converter vesk generate_sample_game vesk_typetrees)

vesk_bench(bench_runtime SOURCES runtime_bench.cpp DEPS vesk_runtime)
add_dependencies(bench_runtime runtime_fixtures)
target_compile_definitions(bench_runtime PRIVATE VESK_RUNTIME_FIXTURES="${CMAKE_BINARY_DIR}/fixtures/runtime")

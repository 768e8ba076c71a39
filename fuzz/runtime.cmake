# Images through the check into the Mono adapter, a child process each.
vesk_fuzzer(fuzz_runtime_image SOURCES runtime_image_fuzz.cpp DEPS vesk_adapter_load_probe
  SEEDS "${CMAKE_BINARY_DIR}/fixtures/runtime")
if(TARGET runtime_fixtures)
  add_dependencies(fuzz_runtime_image runtime_fixtures)
endif()

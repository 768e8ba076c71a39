# The IL reader over real images (our mcs fixtures, built first).
vesk_fuzzer(fuzz_il_reader SOURCES il_reader_fuzz.cpp DEPS vesk_il SEEDS "${CMAKE_BINARY_DIR}/fixtures/il")
if(TARGET vesk_il_fixtures)
  add_dependencies(fuzz_il_reader vesk_il_fixtures)
endif()
vesk_fuzzer(fuzz_il_resource_set SOURCES il_resource_set_fuzz.cpp DEPS vesk_il SEEDS "${CMAKE_BINARY_DIR}/fixtures/il")
if(TARGET vesk_il_fixtures)
  add_dependencies(fuzz_il_resource_set vesk_il_fixtures)
endif()

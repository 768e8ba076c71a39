# The IL reader over real images (our mcs fixtures, built first).
vesk_fuzzer(fuzz_il_reader SOURCES il_reader_fuzz.cpp DEPS vesk_il SEEDS "${CMAKE_BINARY_DIR}/fixtures/il")
if(TARGET vesk_il_fixtures)
  add_dependencies(fuzz_il_reader vesk_il_fixtures)
endif()
# The resource-set reader starts from the fixtures' sets, the inputs that
# once broke it and hand-made sets whose entries share a value or a name or
# list their values out of data order (fuzz/seeds/il_resource_set), gathered
# in one folder.
set(_resource_seeds "${CMAKE_CURRENT_BINARY_DIR}/seeds/il_resource_set")
vesk_fuzzer(fuzz_il_resource_set SOURCES il_resource_set_fuzz.cpp DEPS vesk_il SEEDS "${_resource_seeds}")
add_custom_target(fuzz_il_resource_set_seeds
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_resource_seeds}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_CURRENT_SOURCE_DIR}/seeds/il_resource_set" "${_resource_seeds}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_BINARY_DIR}/fixtures/il/Strings.resources"
          "${CMAKE_BINARY_DIR}/fixtures/il/Written.resources" "${_resource_seeds}"
  VERBATIM)
add_dependencies(fuzz_il_resource_set fuzz_il_resource_set_seeds)
if(TARGET vesk_il_fixtures)
  add_dependencies(fuzz_il_resource_set_seeds vesk_il_fixtures)
endif()

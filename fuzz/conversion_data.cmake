# Fuzzers of the serialized-file parser and the type-tree text and payload
# reader. Their seeds are made at build time from our own small files and
# the package's type-tree text.
set(_seeds "${CMAKE_BINARY_DIR}/fuzz/seeds")
add_executable(make_conversion_seeds "${CMAKE_CURRENT_SOURCE_DIR}/make_conversion_seeds.cpp")
target_compile_options(make_conversion_seeds PRIVATE ${VESK_WARNINGS})
target_link_libraries(make_conversion_seeds PRIVATE vesk_conversion)
add_custom_command(
  OUTPUT "${_seeds}/conversion.stamp"
  COMMAND make_conversion_seeds "${_seeds}/serialized_file" "${_seeds}/type_trees" "${VESK_TYPETREES_TEXT}"
  COMMAND ${CMAKE_COMMAND} -E touch "${_seeds}/conversion.stamp"
  DEPENDS make_conversion_seeds vesk_typetrees "${VESK_TYPETREES_TEXT}"
  COMMENT "Making the conversion fuzzers' seeds"
  VERBATIM)
add_custom_target(conversion_fuzz_seeds ALL DEPENDS "${_seeds}/conversion.stamp")

vesk_fuzzer(fuzz_serialized_file SOURCES fuzz_serialized_file.cpp DEPS vesk_conversion
            SEEDS "${_seeds}/serialized_file")
add_dependencies(fuzz_serialized_file conversion_fuzz_seeds)
vesk_fuzzer(fuzz_type_trees SOURCES fuzz_type_trees.cpp DEPS vesk_conversion SEEDS "${_seeds}/type_trees")
target_compile_definitions(fuzz_type_trees PRIVATE VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}")
add_dependencies(fuzz_type_trees conversion_fuzz_seeds)

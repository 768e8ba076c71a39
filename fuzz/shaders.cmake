# Fuzzers of the shader program stores (LZ4 blocks, program entries, stores,
# whole shader objects) and of the converter (data files, managers files).
# Their seeds are made at build time from objects of the sample game's kind.
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")
set(_shader_seeds "${CMAKE_BINARY_DIR}/fuzz/seeds/shader_gles")
set(_converter_seeds "${CMAKE_BINARY_DIR}/fuzz/seeds/game_converter")
add_executable(make_shader_seeds "${CMAKE_CURRENT_SOURCE_DIR}/make_shader_seeds.cpp")
target_compile_options(make_shader_seeds PRIVATE ${VESK_WARNINGS})
target_link_libraries(make_shader_seeds PRIVATE vesk_sample_game)
add_custom_command(
  OUTPUT "${_shader_seeds}/seed0" "${_converter_seeds}/data_file"
  COMMAND make_shader_seeds "${_shader_seeds}" "${_converter_seeds}" "${VESK_TYPETREES_TEXT}"
  DEPENDS make_shader_seeds vesk_typetrees "${VESK_TYPETREES_TEXT}"
  COMMENT "Making the shader fuzzer's seeds"
  VERBATIM)
add_custom_target(shader_fuzz_seeds ALL DEPENDS "${_shader_seeds}/seed0" "${_converter_seeds}/data_file")

vesk_fuzzer(fuzz_shader_gles SOURCES fuzz_shader_gles.cpp DEPS vesk_conversion SEEDS "${_shader_seeds}")
target_compile_definitions(fuzz_shader_gles PRIVATE VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}")
add_dependencies(fuzz_shader_gles shader_fuzz_seeds)

vesk_fuzzer(fuzz_game_converter SOURCES fuzz_game_converter.cpp DEPS vesk_sample_game SEEDS "${_converter_seeds}")
target_compile_definitions(fuzz_game_converter PRIVATE VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}")
add_dependencies(fuzz_game_converter shader_fuzz_seeds)

# Fuzzer of the shader program stores (LZ4 blocks, program entries, stores,
# whole shader objects). Its seeds are made at build time from shaders of
# the sample game's kind.
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")
set(_shader_seeds "${CMAKE_BINARY_DIR}/fuzz/seeds/shader_gles")
add_executable(make_shader_seeds "${CMAKE_CURRENT_SOURCE_DIR}/make_shader_seeds.cpp")
target_compile_options(make_shader_seeds PRIVATE ${VESK_WARNINGS})
target_link_libraries(make_shader_seeds PRIVATE vesk_sample_game)
add_custom_command(
  OUTPUT "${_shader_seeds}/seed0"
  COMMAND make_shader_seeds "${_shader_seeds}" "${VESK_TYPETREES_TEXT}"
  DEPENDS make_shader_seeds vesk_typetrees "${VESK_TYPETREES_TEXT}"
  COMMENT "Making the shader fuzzer's seeds"
  VERBATIM)
add_custom_target(shader_fuzz_seeds ALL DEPENDS "${_shader_seeds}/seed0")

vesk_fuzzer(fuzz_shader_gles SOURCES fuzz_shader_gles.cpp DEPS vesk_conversion SEEDS "${_shader_seeds}")
target_compile_definitions(fuzz_shader_gles PRIVATE VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}")
add_dependencies(fuzz_shader_gles shader_fuzz_seeds)

include_guard(GLOBAL)
# The sample data of the conversion, made at build time: a desktop game data
# folder and the player shell's package. VESK_SAMPLE_SIZE_MB scales the
# folder (about half of it texture data). Its textures are made from the
# small images in tests/fixtures/textures (their licence beside them).
set(VESK_SAMPLE_SIZE_MB 8 CACHE STRING "Size of the generated sample game folder in MiB")
set(VESK_SAMPLE_DIR "${CMAKE_BINARY_DIR}/sample" CACHE INTERNAL "Generated sample data")

find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_SAMPLE_LZ4 REQUIRED IMPORTED_TARGET liblz4)
set(_sample_src "${CMAKE_SOURCE_DIR}/tests/fixtures/sample_game")
set(_sample_textures "${CMAKE_SOURCE_DIR}/tests/fixtures/textures")
add_library(vesk_sample_game STATIC
  "${_sample_src}/sample_file.cpp" "${_sample_src}/sample_textures.cpp" "${_sample_src}/sample_shaders.cpp"
  "${_sample_src}/sample_managers.cpp" "${_sample_src}/sample_game.cpp")
target_include_directories(vesk_sample_game PUBLIC "${_sample_src}")
target_compile_options(vesk_sample_game PRIVATE ${VESK_WARNINGS})
target_link_libraries(vesk_sample_game PUBLIC vesk_conversion PRIVATE PkgConfig::VESK_SAMPLE_LZ4)

add_executable(generate_sample_game "${_sample_src}/generate_sample_game.cpp")
target_compile_options(generate_sample_game PRIVATE ${VESK_WARNINGS})
target_link_libraries(generate_sample_game PRIVATE vesk_sample_game)

add_custom_command(
  OUTPUT "${VESK_SAMPLE_DIR}/shell.apk" "${VESK_SAMPLE_DIR}/Ovrasand_Data/level0"
  COMMAND generate_sample_game --out "${VESK_SAMPLE_DIR}" --typetrees "${VESK_TYPETREES_TEXT}"
          --textures "${_sample_textures}" --size-mb ${VESK_SAMPLE_SIZE_MB}
  DEPENDS generate_sample_game vesk_typetrees "${VESK_TYPETREES_TEXT}"
          "${_sample_textures}/dice_bc7.dds" "${_sample_textures}/dice_bc3.dds" "${_sample_textures}/kodim23_bc1.dds"
  COMMENT "Generating the sample game data"
  VERBATIM)
add_custom_target(vesk_sample_data ALL DEPENDS "${VESK_SAMPLE_DIR}/shell.apk")

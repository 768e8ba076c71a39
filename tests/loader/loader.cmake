# The loader: the copy and the folder search on small folders, and the
# first-run road on a simulated device with the generated sample game.
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")
# The boot tests' small bridge (tests/boot/boot_game_assemblies.cmake) stands
# in for the package's.
set(_loader_game_fixtures "${CMAKE_BINARY_DIR}/fixtures/boot-game")
function(loader_test name source)
  vesk_test(${name} SOURCES ${source} DEPS vesk_loader)
  target_compile_definitions(${name} PRIVATE
    VESK_SAMPLE_DIR="${VESK_SAMPLE_DIR}" VESK_GAME_FIXTURES="${_loader_game_fixtures}")
  add_dependencies(${name} vesk_sample_data boot_game_fixtures)
endfunction()

loader_test(loader_copy_tests game_copy_test.cpp)
loader_test(loader_flow_tests game_loader_test.cpp)
loader_test(loader_animation_tests loader_animation_test.cpp)

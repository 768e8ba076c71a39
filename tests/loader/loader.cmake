# The loader: the copy and the folder search on small folders, and the
# first-run road on a simulated device with the generated sample game and
# the built package assets (the project's stand-ins included).
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")
function(loader_test name source)
  vesk_test(${name} SOURCES ${source} DEPS vesk_loader LABELS threads)
  target_compile_definitions(${name} PRIVATE
    VESK_SAMPLE_DIR="${VESK_SAMPLE_DIR}" VESK_PACKAGE_ASSETS="${VESK_ASSETS_OUT}")
  add_dependencies(${name} vesk_sample_data vesk_typetrees vesk_stand_in_assets)
endfunction()

loader_test(loader_copy_tests game_copy_test.cpp)
loader_test(loader_flow_tests game_loader_test.cpp)
loader_test(loader_install_tests game_install_test.cpp)
loader_test(loader_animation_tests loader_animation_test.cpp)

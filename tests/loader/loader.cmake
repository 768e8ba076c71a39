# The loader: the copy and the folder search on small folders, and the
# first-run road on a simulated device with the generated sample game.
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")

vesk_test(loader_copy_tests
  SOURCES game_copy_test.cpp
  DEPS vesk_loader)
target_compile_definitions(loader_copy_tests PRIVATE VESK_SAMPLE_DIR="${VESK_SAMPLE_DIR}")
add_dependencies(loader_copy_tests vesk_sample_data)
vesk_test(loader_flow_tests
  SOURCES game_loader_test.cpp
  DEPS vesk_loader)
target_compile_definitions(loader_flow_tests PRIVATE VESK_SAMPLE_DIR="${VESK_SAMPLE_DIR}")
add_dependencies(loader_flow_tests vesk_sample_data)
vesk_test(loader_animation_tests
  SOURCES loader_animation_test.cpp
  DEPS vesk_loader)
target_compile_definitions(loader_animation_tests PRIVATE VESK_SAMPLE_DIR="${VESK_SAMPLE_DIR}")
add_dependencies(loader_animation_tests vesk_sample_data)

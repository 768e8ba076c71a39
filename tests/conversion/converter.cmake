# The converter's tests: its helpers and failure paths on small inputs, and
# the whole road on the generated sample data.
include("${CMAKE_CURRENT_LIST_DIR}/sample_game.cmake")
add_library(vesk_converter_test_support STATIC
  "${CMAKE_CURRENT_LIST_DIR}/converter_support.cpp" "${CMAKE_CURRENT_LIST_DIR}/glsl_check.cpp")
target_compile_options(vesk_converter_test_support PRIVATE ${VESK_WARNINGS})
target_compile_definitions(vesk_converter_test_support PUBLIC
  VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}" VESK_SAMPLE_DIR="${VESK_SAMPLE_DIR}")
target_include_directories(vesk_converter_test_support PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(vesk_converter_test_support PUBLIC vesk_conversion vesk_sample_game vesk_test_support)
add_dependencies(vesk_converter_test_support vesk_sample_data vesk_typetrees)

vesk_test(converter_tests
  SOURCES converter_test.cpp managers_merge_test.cpp shader_gles_test.cpp
  DEPS vesk_converter_test_support LABELS threads)
vesk_test(converter_sample_tests
  SOURCES converter_sample_test.cpp
  DEPS vesk_converter_test_support vesk_test_gl LABELS threads)
vesk_test(convert_command_tests SOURCES convert_command_test.cpp zip_sample_command_test.cpp DEPS vesk_converter_test_support LABELS threads)
vesk_program_define(convert_command_tests VESK_PROGRAM vesk)
add_dependencies(convert_command_tests vesk)

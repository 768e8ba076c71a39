vesk_test(patch_command_tests SOURCES patch_command_test.cpp patching_test_util.cpp ${CMAKE_SOURCE_DIR}/tests/platform/il_test_util.cpp
          DEPS vesk_patching TIMEOUT 120)
target_include_directories(patch_command_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/platform")
vesk_program_define(patch_command_tests VESK_PROGRAM vesk)
add_dependencies(patch_command_tests vesk vesk_patching_mod_fixtures)

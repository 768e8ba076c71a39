# vesk_test_support: small helpers shared by the test programs.
add_library(vesk_test_support STATIC "${CMAKE_CURRENT_LIST_DIR}/command.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/child_process.cpp" "${CMAKE_CURRENT_LIST_DIR}/address_space.cpp")
target_include_directories(vesk_test_support PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_compile_options(vesk_test_support PRIVATE ${VESK_WARNINGS})

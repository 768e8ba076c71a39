# vesk_adapter_load_probe: an image through the Mono adapter in a child
# process, for the tests and the fuzz target that look for aborts.
add_library(vesk_adapter_load_probe STATIC "${CMAKE_CURRENT_LIST_DIR}/adapter_load_probe.cpp")
target_include_directories(vesk_adapter_load_probe PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_compile_options(vesk_adapter_load_probe PRIVATE ${VESK_WARNINGS})
target_link_libraries(vesk_adapter_load_probe PUBLIC vesk_runtime vesk_test_support)

# The probe as a program with the image check taken out, for the corpus
# script that keeps the images that abort Mono unchecked.
add_executable(unchecked_adapter_probe "${CMAKE_CURRENT_LIST_DIR}/unchecked_adapter_probe.cpp")
target_compile_options(unchecked_adapter_probe PRIVATE ${VESK_WARNINGS})
target_link_libraries(unchecked_adapter_probe PRIVATE vesk_adapter_load_probe)

vesk_test(android_runner_tests SOURCES android_runner_test.cpp screen_report_test.cpp DEPS vesk_android vesk_device_report LABELS threads)
target_compile_definitions(android_runner_tests PRIVATE VESK_DEVICE_PROGRAM="$<TARGET_FILE:vesk-device>")
add_dependencies(android_runner_tests vesk-device)

vesk_test(android_device_tests SOURCES android_device_test.cpp DEPS vesk_android LABELS threads)

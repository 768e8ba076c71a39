find_package(ZLIB REQUIRED)
vesk_test(boot_expansion_file_tests SOURCES expansion_file_test.cpp DEPS vesk_boot vesk_test_support ZLIB::ZLIB LABELS threads)

vesk_test(zip_archive_tests SOURCES zip_archive_test.cpp DEPS vesk_core)

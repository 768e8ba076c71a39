find_package(ZLIB REQUIRED)
vesk_test(conversion_stored_zip_writer_tests SOURCES stored_zip_writer_test.cpp DEPS vesk_conversion ZLIB::ZLIB)

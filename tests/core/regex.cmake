vesk_test(regex_tests SOURCES regex_test.cpp DEPS vesk_core LABELS threads)

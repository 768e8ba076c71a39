vesk_test(engine_log_tests SOURCES engine_log_test.cpp DEPS vesk_engine LABELS threads)

vesk_test(boot_player_log_tests SOURCES player_log_test.cpp DEPS vesk_boot LABELS threads)

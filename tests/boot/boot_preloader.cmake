vesk_test(boot_preloader_tests SOURCES boot_preloader_test.cpp DEPS vesk_boot TIMEOUT 120 LABELS threads)

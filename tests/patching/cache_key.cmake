vesk_test(patch_cache_tests SOURCES cache_key_test.cpp DEPS vesk_patching TIMEOUT 60)

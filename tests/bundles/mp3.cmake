vesk_test(test_bundles_mp3 SOURCES mp3_audio_test.cpp DEPS vesk_bundles)

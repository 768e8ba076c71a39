vesk_test(test_bundles_mp3 SOURCES mp3_audio_test.cpp DEPS vesk_bundles)
if(CMAKE_CROSSCOMPILING)
  # The reference decoder is the build machine's mpg123 program.
  target_compile_definitions(test_bundles_mp3 PRIVATE VESK_REFERENCE_DECODER_IS_FOREIGN)
endif()

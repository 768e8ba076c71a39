vesk_test(texture_tests
  SOURCES bc7_decoder_test.cpp etc2_encoder_test.cpp texture_transcoder_test.cpp texture_rewrite_stream_test.cpp
  DEPS vesk_conversion vesk_test_support LABELS threads)
vesk_test(texture_mesa_tests
  SOURCES texture_mesa_test.cpp
  DEPS vesk_conversion vesk_test_gl LABELS threads)

vesk_fuzzer(fuzz_texture_rewrite_stream
  SOURCES textures/rewrite_stream_fuzzer.cpp
  DEPS vesk_conversion
  SEEDS "${CMAKE_CURRENT_LIST_DIR}/textures/seeds/rewrite_stream")

vesk_fuzzer(fuzz_engine_decoders SOURCES engine_decoders_fuzz.cpp DEPS vesk_engine
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/engine_decoders")

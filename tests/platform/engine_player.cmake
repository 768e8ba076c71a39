vesk_test(engine_player_tests
  SOURCES engine_player_test.cpp engine_reads_test.cpp
  DEPS vesk_engine LABELS threads)

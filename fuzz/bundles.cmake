# Fuzzers of the bundle library's parsers of outside input.
set(_bundle_fuzz "${CMAKE_CURRENT_SOURCE_DIR}/bundles")
vesk_fuzzer(fuzz_bundles_lz4_decode SOURCES ${_bundle_fuzz}/lz4_decode_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${_bundle_fuzz}/seeds/lz4)
vesk_fuzzer(fuzz_bundles_lzma_decode SOURCES ${_bundle_fuzz}/lzma_decode_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${_bundle_fuzz}/seeds/lzma)
vesk_fuzzer(fuzz_bundles_retarget SOURCES ${_bundle_fuzz}/retarget_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${VESK_FIXTURES}/real)

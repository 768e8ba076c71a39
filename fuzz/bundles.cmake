# Fuzzers of the bundle library's parsers of outside input.
set(_bundle_fuzz "${CMAKE_CURRENT_SOURCE_DIR}/bundles")
vesk_fuzzer(fuzz_bundles_lz4_decode SOURCES ${_bundle_fuzz}/lz4_decode_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${_bundle_fuzz}/seeds/lz4)
vesk_fuzzer(fuzz_bundles_lzma_decode SOURCES ${_bundle_fuzz}/lzma_decode_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${_bundle_fuzz}/seeds/lzma)
vesk_fuzzer(fuzz_bundles_retarget SOURCES ${_bundle_fuzz}/retarget_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${VESK_FIXTURES}/real)
# The in-place file conversion, on small bundles with LZMA, stored and mixed
# blocks (made with Python's lzma module in the engine's layout).
vesk_fuzzer(fuzz_bundles_convert_file SOURCES ${_bundle_fuzz}/convert_file_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${_bundle_fuzz}/seeds/convert)
# The MP3 entry over libmpg123, on short mono and stereo files made by lame.
vesk_fuzzer(fuzz_bundles_mp3 SOURCES ${_bundle_fuzz}/mp3_fuzzer.cpp DEPS vesk_bundles
  SEEDS ${_bundle_fuzz}/seeds/mp3)
foreach(target fuzz_bundles_convert_file fuzz_bundles_mp3)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endforeach()

# The boot's expansion-file check and restamp over ZIP archives; the seeds
# are small archives made by Python's zipfile in the converter's layout
# (earlier build id, current build id, stale marker, no marker, a deflated
# marker, and a marker entry that inflates to far more than any marker).
vesk_fuzzer(fuzz_boot_expansion_file SOURCES boot/expansion_file_fuzzer.cpp DEPS vesk_boot
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/boot/seeds/expansion_file")
target_include_directories(fuzz_boot_expansion_file PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")

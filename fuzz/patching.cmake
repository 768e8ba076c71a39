# The mod patcher and the library rewrites over images from outside, seeded
# with our own mcs fixtures.
vesk_fuzzer(fuzz_mod_patches SOURCES mod_patches_fuzz.cpp DEPS vesk_patching SEEDS "${CMAKE_BINARY_DIR}/fixtures/patching")
if(TARGET vesk_patching_mod_fixtures)
  add_dependencies(fuzz_mod_patches vesk_patching_mod_fixtures)
endif()

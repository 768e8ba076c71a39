vesk_test(test_bundles_retarget
  SOURCES mobile_asset_bundle_retarget_test.cpp real_bundles_test.cpp streaming_rewrite_test.cpp
  DEPS vesk_bundles PkgConfig::BUNDLES_LZ4 PkgConfig::BUNDLES_LZMA FIXTURES LABELS threads)
vesk_program_define(test_bundles_retarget VESK_PROGRAM vesk)
add_dependencies(test_bundles_retarget vesk)

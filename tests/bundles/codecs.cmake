find_package(PkgConfig REQUIRED)
pkg_check_modules(BUNDLES_LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(BUNDLES_LZMA REQUIRED IMPORTED_TARGET liblzma)
vesk_test(test_bundles_codecs
  SOURCES mobile_lz4_test.cpp mobile_lzma_test.cpp
  DEPS vesk_bundles PkgConfig::BUNDLES_LZ4 PkgConfig::BUNDLES_LZMA)

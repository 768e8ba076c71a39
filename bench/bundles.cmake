find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_BUNDLES_LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(BENCH_BUNDLES_LZMA REQUIRED IMPORTED_TARGET liblzma)
vesk_bench(bench_bundles_codecs SOURCES bundles/codecs_bench.cpp
  DEPS vesk_bundles PkgConfig::BENCH_BUNDLES_LZ4 PkgConfig::BENCH_BUNDLES_LZMA)
vesk_bench(bench_bundles_convert SOURCES bundles/convert_bench.cpp
  DEPS vesk_bundles PkgConfig::BENCH_BUNDLES_LZ4)

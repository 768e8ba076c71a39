find_package(ZLIB REQUIRED)
vesk_bench(bench_conversion_data SOURCES conversion_data_bench.cpp DEPS vesk_conversion ZLIB::ZLIB)

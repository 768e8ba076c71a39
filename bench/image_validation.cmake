# The image check in front of Mono, on mscorlib, against a copy and a read of the file.
vesk_bench(bench_image_validation SOURCES image_validation_bench.cpp DEPS vesk_il)

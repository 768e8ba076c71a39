# `vesk retarget` run as a program: locks, links, modes, files it refuses.
vesk_test(retarget_command_tests SOURCES retarget_command_test.cpp
  DEPS vesk_bundles PkgConfig::BUNDLES_LZ4 PkgConfig::BUNDLES_LZMA LABELS threads)
vesk_program_define(retarget_command_tests VESK_PROGRAM vesk)
add_dependencies(retarget_command_tests vesk)

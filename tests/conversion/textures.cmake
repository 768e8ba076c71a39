vesk_test(texture_tests
  SOURCES bc7_decoder_test.cpp etc2_encoder_test.cpp texture_transcoder_test.cpp texture_rewrite_stream_test.cpp
  DEPS vesk_conversion)
vesk_test(texture_mesa_tests
  SOURCES texture_mesa_test.cpp
  DEPS vesk_conversion vesk_test_gl)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  # Highway's SVE forms are chosen by the vector length the CPU has; qemu
  # offers each length, so the search is also checked at 128 bits (SVE2_128),
  # 256 bits (SVE_256) and 2048 bits (more lanes than a block's 16 pixels).
  foreach(bits 128 256 2048)
    math(EXPR bytes "${bits} / 8")
    add_test(NAME texture_simd_sve${bits}
             COMMAND texture_tests --gtest_filter=*SimdSearchEqualsPlain*
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(texture_simd_sve${bits} PROPERTIES
      ENVIRONMENT "QEMU_CPU=max,sve-default-vector-length=${bytes}" TIMEOUT 600
      # A filter that matches nothing passes: a case must have run.
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\." FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  endforeach()
endif()

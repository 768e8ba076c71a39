# Images through the check into the Mono adapter, a child process each.
vesk_fuzzer(fuzz_runtime_image SOURCES runtime_image_fuzz.cpp DEPS vesk_adapter_load_probe
  SEEDS "${CMAKE_BINARY_DIR}/fixtures/runtime")
if(TARGET runtime_fixtures)
  add_dependencies(fuzz_runtime_image runtime_fixtures)
endif()

# The target fails on a child that dies: each planted end (a hook of the
# target's own) must be reported with the way the child ended.
set(_runtime_seeds "${CMAKE_BINARY_DIR}/fixtures/runtime")
foreach(_end "abort|signal 6 \\(Aborted\\)" "stack-overflow|signal 11 \\(Segmentation fault\\)" "exit-1|exit 1[^0-9]")
  string(REPLACE "|" ";" _end "${_end}")
  list(GET _end 0 _name)
  list(GET _end 1 _reported)
  if(VESK_FUZZ)
    set(_args "-artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/planted-${_name}-" "${_runtime_seeds}")
  else()
    set(_args "${_runtime_seeds}")
  endif()
  add_test(NAME fuzz_runtime_image_reports_${_name} COMMAND fuzz_runtime_image ${_args})
  set_tests_properties(fuzz_runtime_image_reports_${_name} PROPERTIES
    ENVIRONMENT "VESK_FUZZ_PLANTED_END=${_name}"
    PASS_REGULAR_EXPRESSION "the adapter's child process ended by ${_reported}"
    TIMEOUT 120)
endforeach()

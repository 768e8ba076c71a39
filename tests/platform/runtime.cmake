# The interpreter adapter over embedded Mono, tested against C# fixtures of
# our own compiled by mcs.
set(_runtime_fixtures "${CMAKE_BINARY_DIR}/fixtures/runtime")
set(_runtime_sources "${CMAKE_SOURCE_DIR}/tests/fixtures/runtime")
vesk_csharp_library(OUTPUT "${_runtime_fixtures}/EngineAttributes.dll"
  SOURCES "${_runtime_sources}/engine_attributes.cs")
vesk_csharp_library(OUTPUT "${_runtime_fixtures}/RuntimeFixture.dll"
  SOURCES "${_runtime_sources}/runtime_fixture.cs"
  REFERENCES "${_runtime_fixtures}/EngineAttributes.dll")
vesk_csharp_library(OUTPUT "${_runtime_fixtures}/GenericShapes.dll"
  SOURCES "${_runtime_sources}/generic_shapes.cs")
# MissingBase.dll is only built, never placed where the runtime looks.
vesk_csharp_library(OUTPUT "${_runtime_fixtures}/missing/MissingBase.dll"
  SOURCES "${_runtime_sources}/missing_base.cs")
vesk_csharp_library(OUTPUT "${_runtime_fixtures}/PartlyLoading.dll"
  SOURCES "${_runtime_sources}/partly_loading.cs"
  REFERENCES "${_runtime_fixtures}/missing/MissingBase.dll" "${_runtime_fixtures}/EngineAttributes.dll")
# A module without an assembly manifest.
add_custom_command(
  OUTPUT "${_runtime_fixtures}/EngineAttributes.netmodule"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_runtime_fixtures}"
  COMMAND ${VESK_MCS} -nologo -target:module "-out:${_runtime_fixtures}/EngineAttributes.netmodule"
          "${_runtime_sources}/engine_attributes.cs"
  DEPENDS "${_runtime_sources}/engine_attributes.cs"
  VERBATIM)
add_custom_target(runtime_fixtures DEPENDS
  "${_runtime_fixtures}/EngineAttributes.dll"
  "${_runtime_fixtures}/RuntimeFixture.dll"
  "${_runtime_fixtures}/GenericShapes.dll"
  "${_runtime_fixtures}/PartlyLoading.dll"
  "${_runtime_fixtures}/EngineAttributes.netmodule")

vesk_test(runtime_tests SOURCES runtime_test.cpp DEPS vesk_runtime TIMEOUT 120 LABELS threads)
add_dependencies(runtime_tests runtime_fixtures)
target_compile_definitions(runtime_tests PRIVATE VESK_RUNTIME_FIXTURES="${_runtime_fixtures}")

# Damaged images through the adapter, one child process each.
vesk_test(runtime_image_tests SOURCES runtime_image_test.cpp DEPS vesk_adapter_load_probe TIMEOUT 300)
add_dependencies(runtime_image_tests runtime_fixtures)
target_compile_definitions(runtime_image_tests PRIVATE VESK_RUNTIME_FIXTURES="${_runtime_fixtures}")
# The corpus's source images from the assembly fixtures load and run too.
add_dependencies(runtime_image_tests vesk_il_fixtures)
target_compile_definitions(runtime_image_tests PRIVATE VESK_IL_FIXTURES_DIR="${VESK_IL_FIXTURES}")

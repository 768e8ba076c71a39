# The launcher against bridges of our own, compiled by mcs.
set(_boot_fixtures "${CMAKE_BINARY_DIR}/fixtures/boot")
set(_boot_sources "${CMAKE_SOURCE_DIR}/tests/fixtures/boot")
vesk_csharp_library(OUTPUT "${_boot_fixtures}/EngineAttributes.dll"
  SOURCES "${CMAKE_SOURCE_DIR}/tests/fixtures/runtime/engine_attributes.cs")
vesk_csharp_library(OUTPUT "${_boot_fixtures}/VESKMobile.dll"
  SOURCES "${_boot_sources}/launcher_bridge.cs"
  REFERENCES "${_boot_fixtures}/EngineAttributes.dll")
# LostBase.dll is only built, never placed where the runtime looks.
vesk_csharp_library(OUTPUT "${_boot_fixtures}/lost/LostBase.dll"
  SOURCES "${_boot_sources}/lost_base.cs")
vesk_csharp_library(OUTPUT "${_boot_fixtures}/PartlyBridge.dll"
  SOURCES "${_boot_sources}/partly_bridge.cs"
  REFERENCES "${_boot_fixtures}/lost/LostBase.dll" "${_boot_fixtures}/EngineAttributes.dll")
add_custom_target(boot_launcher_fixtures DEPENDS
  "${_boot_fixtures}/EngineAttributes.dll"
  "${_boot_fixtures}/VESKMobile.dll"
  "${_boot_fixtures}/PartlyBridge.dll")

vesk_test(boot_launcher_tests SOURCES boot_launcher_test.cpp DEPS vesk_boot TIMEOUT 120 LABELS threads)
add_dependencies(boot_launcher_tests boot_launcher_fixtures)
target_compile_definitions(boot_launcher_tests PRIVATE VESK_BOOT_FIXTURES="${_boot_fixtures}")

# Mod assemblies at boot, against libraries and a resolver of our own.
set(_mod_fixtures "${CMAKE_BINARY_DIR}/fixtures/boot-mods")
set(_mod_sources "${CMAKE_SOURCE_DIR}/tests/fixtures/boot")
vesk_csharp_library(OUTPUT "${_mod_fixtures}/BootModFoo.dll" SOURCES "${_mod_sources}/mod_foo.cs")
vesk_csharp_library(OUTPUT "${_mod_fixtures}/BootModMissing.dll" SOURCES "${_mod_sources}/mod_missing.cs")
vesk_csharp_library(OUTPUT "${_mod_fixtures}/BootModBar.dll" SOURCES "${_mod_sources}/mod_bar.cs"
  REFERENCES "${_mod_fixtures}/BootModFoo.dll")
vesk_csharp_library(OUTPUT "${_mod_fixtures}/BootGameUser.dll" SOURCES "${_mod_sources}/mod_user.cs"
  REFERENCES "${_mod_fixtures}/BootModBar.dll" "${_mod_fixtures}/BootModMissing.dll")
vesk_csharp_library(OUTPUT "${_mod_fixtures}/ModBridge.dll" SOURCES "${_mod_sources}/mod_bridge.cs")
add_custom_target(boot_mod_fixtures DEPENDS
  "${_mod_fixtures}/BootModFoo.dll" "${_mod_fixtures}/BootModMissing.dll" "${_mod_fixtures}/BootModBar.dll"
  "${_mod_fixtures}/BootGameUser.dll" "${_mod_fixtures}/ModBridge.dll")

vesk_test(boot_mod_assemblies_tests SOURCES boot_mod_assemblies_test.cpp DEPS vesk_boot TIMEOUT 120 LABELS threads)
add_dependencies(boot_mod_assemblies_tests boot_mod_fixtures)
target_compile_definitions(boot_mod_assemblies_tests PRIVATE VESK_MOD_FIXTURES="${_mod_fixtures}")

# Game assembly loading against small game assemblies and a bridge of our own.
set(_game_fixtures "${CMAKE_BINARY_DIR}/fixtures/boot-game")
set(_game_sources "${CMAKE_SOURCE_DIR}/tests/fixtures/boot")
vesk_csharp_library(OUTPUT "${_game_fixtures}/BootGameLib.dll" SOURCES "${_game_sources}/game_lib.cs")
vesk_csharp_library(OUTPUT "${_game_fixtures}/BootGameOne.dll" SOURCES "${_game_sources}/game_one.cs"
  REFERENCES "${_game_fixtures}/BootGameLib.dll")
vesk_csharp_library(OUTPUT "${_game_fixtures}/Facepunch.Steamworks.Posix.dll" SOURCES "${_game_sources}/game_steam.cs")
vesk_csharp_library(OUTPUT "${_game_fixtures}/VESKMobile.dll" SOURCES "${_game_sources}/game_bridge.cs")
add_custom_target(boot_game_fixtures DEPENDS
  "${_game_fixtures}/BootGameLib.dll" "${_game_fixtures}/BootGameOne.dll"
  "${_game_fixtures}/Facepunch.Steamworks.Posix.dll" "${_game_fixtures}/VESKMobile.dll")

vesk_test(boot_game_assemblies_tests SOURCES boot_game_assemblies_test.cpp DEPS vesk_boot TIMEOUT 120 LABELS threads)
add_dependencies(boot_game_assemblies_tests boot_game_fixtures)
target_compile_definitions(boot_game_assemblies_tests PRIVATE VESK_GAME_FIXTURES="${_game_fixtures}")

# The whole boot of a converted game on a simulated device.
vesk_test(boot_entry_points_tests SOURCES boot_entry_points_test.cpp DEPS vesk_boot TIMEOUT 120 LABELS threads)
add_dependencies(boot_entry_points_tests boot_game_fixtures)
target_compile_definitions(boot_entry_points_tests PRIVATE VESK_GAME_FIXTURES="${_game_fixtures}")

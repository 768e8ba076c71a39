# The game patches: C# fixtures of our own (a stand-in engine, serializer and
# patching library, a game with every patched method, the bridge with every
# hook, drivers that run them) compiled by mcs at build time.
find_program(VESK_MCS mcs REQUIRED)
find_program(VESK_MONO mono REQUIRED)

set(VESK_PATCHING_FIXTURES "${CMAKE_BINARY_DIR}/fixtures/patching")
set(_p_src "${CMAKE_SOURCE_DIR}/tests/fixtures/patching")
set(_p_out "${VESK_PATCHING_FIXTURES}")
set(_mcs ${VESK_MCS} -nologo -debug- -optimize+)
add_custom_command(
  OUTPUT "${_p_out}/UnityEngine.dll" "${_p_out}/Ceras.dll" "${_p_out}/other/Ceras.dll" "${_p_out}/0Harmony.dll"
         "${_p_out}/Assembly-CSharp.dll" "${_p_out}/partial/Assembly-CSharp.dll" "${_p_out}/EmptyGame.dll"
         "${_p_out}/bare/Assembly-CSharp.dll"
         "${_p_out}/VESKMobile.dll" "${_p_out}/nolimit/VESKMobile.dll" "${_p_out}/GameDriver.exe" "${_p_out}/LibraryDriver.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_p_out}/other" "${_p_out}/partial" "${_p_out}/nolimit" "${_p_out}/bare"
  COMMAND ${_mcs} -target:library -out:${_p_out}/UnityEngine.dll ${_p_src}/Engine.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/Ceras.dll ${_p_src}/Ceras.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/other/Ceras.dll ${_p_src}/CerasOther.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/0Harmony.dll ${_p_src}/Harmony.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/Assembly-CSharp.dll -r:${_p_out}/UnityEngine.dll -r:${_p_out}/Ceras.dll ${_p_src}/Game.cs
  COMMAND ${_mcs} -target:library -define:PARTIAL -out:${_p_out}/partial/Assembly-CSharp.dll -r:${_p_out}/UnityEngine.dll -r:${_p_out}/Ceras.dll ${_p_src}/Game.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/EmptyGame.dll ${_p_src}/Empty.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/bare/Assembly-CSharp.dll ${_p_src}/Empty.cs
  COMMAND ${_mcs} -target:library -out:${_p_out}/VESKMobile.dll -r:${_p_out}/UnityEngine.dll -r:${_p_out}/Ceras.dll
          -r:${_p_out}/Assembly-CSharp.dll ${_p_src}/Bridge.cs
  COMMAND ${_mcs} -target:library -define:NO_FRAME_LIMIT -out:${_p_out}/nolimit/VESKMobile.dll -r:${_p_out}/UnityEngine.dll
          -r:${_p_out}/Ceras.dll -r:${_p_out}/Assembly-CSharp.dll ${_p_src}/Bridge.cs
  COMMAND ${_mcs} -out:${_p_out}/GameDriver.exe -r:${_p_out}/UnityEngine.dll -r:${_p_out}/Ceras.dll
          -r:${_p_out}/Assembly-CSharp.dll ${_p_src}/GameDriver.cs
  COMMAND ${_mcs} -out:${_p_out}/LibraryDriver.exe -r:${_p_out}/Ceras.dll -r:${_p_out}/0Harmony.dll ${_p_src}/LibraryDriver.cs
  DEPENDS ${_p_src}/Engine.cs ${_p_src}/Ceras.cs ${_p_src}/CerasOther.cs ${_p_src}/Harmony.cs ${_p_src}/Game.cs
          ${_p_src}/Empty.cs ${_p_src}/Bridge.cs ${_p_src}/GameDriver.cs ${_p_src}/LibraryDriver.cs
  VERBATIM)
add_custom_target(vesk_patching_game_fixtures DEPENDS "${_p_out}/GameDriver.exe")

vesk_test(game_patch_tests SOURCES game_patches_test.cpp patching_test_util.cpp ${CMAKE_SOURCE_DIR}/tests/platform/il_test_util.cpp
          DEPS vesk_patching TIMEOUT 300)
target_include_directories(game_patch_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/platform")
add_dependencies(game_patch_tests vesk_patching_game_fixtures)

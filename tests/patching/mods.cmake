# The mod patcher: mods of our own (every rewritten site, resources only, one
# Windows import, bundles kept as resource entries, field data of unknown
# size), and a driver that loads a mod and runs it.
find_program(VESK_ILASM ilasm REQUIRED)
set(_m_out "${CMAKE_BINARY_DIR}/fixtures/patching")
set(_m_src "${CMAKE_SOURCE_DIR}/tests/fixtures/patching")
set(_m_mcs ${VESK_MCS} -nologo -debug- -optimize+)
set(_m_res "${_m_out}/mod-resources")
add_custom_command(
  OUTPUT "${_m_out}/SampleMod.dll" "${_m_out}/Nilwise.UI.dll" "${_m_out}/ResourceOnly.dll" "${_m_out}/Mono.Cecil.Rocks.dll"
         "${_m_out}/PInvokeOnly.dll" "${_m_out}/BundleMod.dll" "${_m_out}/FieldData.dll" "${_m_out}/ModDriver.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_m_res}"
  COMMAND ${_m_mcs} -target:library -out:${_m_out}/SampleMod.dll -r:${_m_out}/UnityEngine.dll
          -resource:${CMAKE_SOURCE_DIR}/tests/fixtures/il/greeting.txt,greeting.txt ${_m_src}/Mod.cs
  COMMAND ${_m_mcs} -target:library -out:${_m_out}/Nilwise.UI.dll -r:${_m_out}/UnityEngine.dll
          -resource:${CMAKE_SOURCE_DIR}/tests/fixtures/il/greeting.txt,greeting.txt ${_m_src}/Mod.cs
  COMMAND ${_m_mcs} -target:library -out:${_m_out}/ResourceOnly.dll
          -resource:${CMAKE_SOURCE_DIR}/tests/fixtures/il/greeting.txt,greeting.txt ${_m_src}/ResourceOnly.cs
  COMMAND ${_m_mcs} -target:library -out:${_m_out}/Mono.Cecil.Rocks.dll
          -resource:${CMAKE_SOURCE_DIR}/tests/fixtures/il/greeting.txt,greeting.txt ${_m_src}/ResourceOnly.cs
  COMMAND ${_m_mcs} -target:library -out:${_m_out}/PInvokeOnly.dll ${_m_src}/PInvokeOnly.cs
  COMMAND ${_m_mcs} -out:${_m_res}/MakeResources.exe ${_m_src}/MakeResources.cs
  COMMAND ${VESK_MONO} ${_m_res}/MakeResources.exe ${_m_res}
  COMMAND ${_m_mcs} -target:library -out:${_m_out}/BundleMod.dll -r:${_m_out}/UnityEngine.dll
          -resource:${_m_res}/BundleMod.Properties.Resources.resources,BundleMod.Properties.Resources.resources
          -resource:${_m_res}/BundleMod.Extra.Properties.Resources.resources,BundleMod.Extra.Properties.Resources.resources
          ${_m_src}/BundleMod.cs
  COMMAND ${VESK_ILASM} -dll -quiet -output:${_m_out}/FieldData.dll ${_m_src}/FieldData.il
  COMMAND ${_m_mcs} -out:${_m_out}/ModDriver.exe ${_m_src}/ModDriver.cs
  DEPENDS ${_m_src}/Mod.cs ${_m_src}/ResourceOnly.cs ${_m_src}/PInvokeOnly.cs ${_m_src}/MakeResources.cs ${_m_src}/BundleMod.cs
          ${_m_src}/FieldData.il ${_m_src}/ModDriver.cs ${CMAKE_SOURCE_DIR}/tests/fixtures/il/greeting.txt
          "${_m_out}/UnityEngine.dll"
  VERBATIM)
add_custom_target(vesk_patching_mod_fixtures DEPENDS "${_m_out}/SampleMod.dll")
add_dependencies(vesk_patching_mod_fixtures vesk_patching_game_fixtures)

vesk_test(mod_patch_tests SOURCES mod_patches_test.cpp patching_test_util.cpp ${CMAKE_SOURCE_DIR}/tests/platform/il_test_util.cpp
          DEPS vesk_patching TIMEOUT 300)
target_include_directories(mod_patch_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/platform")
add_dependencies(mod_patch_tests vesk_patching_mod_fixtures)

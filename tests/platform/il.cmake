# IL reader and writer: C# fixtures compiled by mcs at build time, then the
# suites that read, round-trip and run them.
find_program(VESK_MCS mcs REQUIRED)
find_program(VESK_MONO mono REQUIRED)
find_program(VESK_MONODIS monodis REQUIRED)

set(VESK_IL_FIXTURES "${CMAKE_BINARY_DIR}/fixtures/il")
set(_il_src "${CMAKE_SOURCE_DIR}/tests/fixtures/il")
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/Features.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}"
  COMMAND ${VESK_MCS} -nologo -debug- -optimize+ -out:${VESK_IL_FIXTURES}/Features.exe
          -resource:${_il_src}/greeting.txt,greeting.txt ${_il_src}/Features.cs
  DEPENDS "${_il_src}/Features.cs" "${_il_src}/greeting.txt"
  VERBATIM)
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/Features64.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}"
  COMMAND ${VESK_MCS} -nologo -debug- -optimize+ -platform:x64 -out:${VESK_IL_FIXTURES}/Features64.exe
          -resource:${_il_src}/greeting.txt,greeting.txt ${_il_src}/Features.cs
  DEPENDS "${_il_src}/Features.cs" "${_il_src}/greeting.txt"
  VERBATIM)
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/Lister.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}"
  COMMAND ${VESK_MCS} -nologo -debug- -out:${VESK_IL_FIXTURES}/Lister.exe ${_il_src}/Lister.cs
  DEPENDS "${_il_src}/Lister.cs"
  VERBATIM)
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/Target.exe" "${VESK_IL_FIXTURES}/Bridge.dll" "${VESK_IL_FIXTURES}/bare/Target.dll"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}/bare"
  COMMAND ${VESK_MCS} -nologo -debug- -optimize+ -out:${VESK_IL_FIXTURES}/Target.exe ${_il_src}/Target.cs
  COMMAND ${VESK_MCS} -nologo -debug- -optimize+ -target:library -out:${VESK_IL_FIXTURES}/Bridge.dll
          -r:${VESK_IL_FIXTURES}/Target.exe ${_il_src}/Bridge.cs
  COMMAND ${VESK_MCS} -nologo -debug- -optimize+ -target:library -out:${VESK_IL_FIXTURES}/bare/Target.dll
          ${_il_src}/BareTarget.cs
  DEPENDS "${_il_src}/Target.cs" "${_il_src}/Bridge.cs" "${_il_src}/BareTarget.cs"
  VERBATIM)
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/ArrayData.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}"
  COMMAND ${VESK_MCS} -nologo -debug- -optimize+ -out:${VESK_IL_FIXTURES}/ArrayData.exe ${_il_src}/ArrayData.cs
  DEPENDS "${_il_src}/ArrayData.cs"
  VERBATIM)
find_program(VESK_ILASM ilasm REQUIRED)
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/FieldData.dll"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}"
  COMMAND ${VESK_ILASM} -quiet -dll -output:${VESK_IL_FIXTURES}/FieldData.dll ${_il_src}/FieldData.il
  DEPENDS "${_il_src}/FieldData.il"
  VERBATIM)
find_program(VESK_RESGEN resgen REQUIRED)
add_custom_command(
  OUTPUT "${VESK_IL_FIXTURES}/ResourceDump.exe" "${VESK_IL_FIXTURES}/Strings.resources" "${VESK_IL_FIXTURES}/Written.resources"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_IL_FIXTURES}"
  COMMAND ${VESK_MCS} -nologo -debug- -out:${VESK_IL_FIXTURES}/ResourceDump.exe ${_il_src}/ResourceDump.cs
  COMMAND ${VESK_RESGEN} ${_il_src}/Strings.resx ${VESK_IL_FIXTURES}/Strings.resources
  COMMAND ${VESK_MONO} ${VESK_IL_FIXTURES}/ResourceDump.exe write ${VESK_IL_FIXTURES}/Written.resources
  DEPENDS "${_il_src}/ResourceDump.cs" "${_il_src}/Strings.resx"
  VERBATIM)
add_custom_target(vesk_il_fixtures DEPENDS "${VESK_IL_FIXTURES}/Features.exe" "${VESK_IL_FIXTURES}/Features64.exe" "${VESK_IL_FIXTURES}/Lister.exe"
  "${VESK_IL_FIXTURES}/Target.exe" "${VESK_IL_FIXTURES}/ArrayData.exe" "${VESK_IL_FIXTURES}/ResourceDump.exe" "${VESK_IL_FIXTURES}/FieldData.dll")

vesk_test(il_reader_tests SOURCES il_reader_test.cpp il_test_util.cpp DEPS vesk_il TIMEOUT 120)
add_dependencies(il_reader_tests vesk_il_fixtures)
vesk_test(il_writer_tests SOURCES il_writer_test.cpp il_test_util.cpp DEPS vesk_il TIMEOUT 300)
add_dependencies(il_writer_tests vesk_il_fixtures)
vesk_test(il_edit_tests SOURCES il_edit_test.cpp il_test_util.cpp DEPS vesk_il TIMEOUT 300)
add_dependencies(il_edit_tests vesk_il_fixtures)
vesk_test(il_validation_tests SOURCES il_validation_test.cpp il_test_util.cpp DEPS vesk_il TIMEOUT 120 LABELS threads)
add_dependencies(il_validation_tests vesk_il_fixtures)
vesk_test(il_body_check_tests SOURCES il_body_check_test.cpp il_test_util.cpp DEPS vesk_il TIMEOUT 120 LABELS threads)
add_dependencies(il_body_check_tests vesk_il_fixtures)
vesk_test(il_resource_set_tests SOURCES il_resource_set_test.cpp il_test_util.cpp DEPS vesk_il vesk_test_support TIMEOUT 120)
add_dependencies(il_resource_set_tests vesk_il_fixtures)
# Every framework assembly that Mono ships, written back and compared.
vesk_test(il_framework_sweep SOURCES il_framework_sweep_test.cpp il_test_util.cpp DEPS vesk_il TIMEOUT 900 LABELS slow threads)
add_dependencies(il_framework_sweep vesk_il_fixtures)
if(VESK_SANITIZE)
  # Under the sanitizers a sample of the images is enough; the plain build
  # checks them all.
  target_compile_definitions(il_framework_sweep PRIVATE VESK_IL_SWEEP_STRIDE=12)
elseif(CMAKE_CROSSCOMPILING)
  # Under emulation a quarter of them; the build machine's plain build
  # checks them all.
  target_compile_definitions(il_framework_sweep PRIVATE VESK_IL_SWEEP_STRIDE=4)
endif()

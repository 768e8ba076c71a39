# Stand-ins for the package assets that this project does not make: the
# mobile bridge's image, the patch revision, the interpreter's metadata list
# and load order (both empty), and the player's own managers file (the
# generated sample shell's). They go into the built package beside the
# real assets; a real package replaces each of them.
include("${CMAKE_CURRENT_LIST_DIR}/typetrees.cmake")
include("${CMAKE_SOURCE_DIR}/tests/conversion/sample_game.cmake")

set(_stand_ins "${CMAKE_CURRENT_LIST_DIR}/stand-ins")
set(_outputs)
foreach(file vesk/patch-revision.txt aot/list.txt aot/load-order.txt)
  set(out "${VESK_ASSETS_OUT}/vesk-shell/${file}")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E copy "${_stand_ins}/vesk-shell/${file}" "${out}"
    DEPENDS "${_stand_ins}/vesk-shell/${file}"
    VERBATIM)
  list(APPEND _outputs "${out}")
endforeach()

vesk_csharp_library(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/stand-ins/VESKMobile.dll" SOURCES "${_stand_ins}/VESKMobile.cs")
set(out "${VESK_ASSETS_OUT}/vesk-shell/vesk/VESKMobile.dll.bytes")
add_custom_command(OUTPUT "${out}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_BINARY_DIR}/stand-ins/VESKMobile.dll" "${out}"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/stand-ins/VESKMobile.dll"
  VERBATIM)
list(APPEND _outputs "${out}")

set(_managers "assets/bin/Data/globalgamemanagers")
set(out "${VESK_ASSETS_OUT}/bin/Data/globalgamemanagers")
add_custom_command(OUTPUT "${out}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/stand-ins/shell"
  COMMAND ${CMAKE_COMMAND} -E chdir "${CMAKE_CURRENT_BINARY_DIR}/stand-ins/shell"
          ${CMAKE_COMMAND} -E tar xf "${VESK_SAMPLE_DIR}/shell.apk" "${_managers}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_BINARY_DIR}/stand-ins/shell/${_managers}" "${out}"
  DEPENDS "${VESK_SAMPLE_DIR}/shell.apk"
  VERBATIM)
list(APPEND _outputs "${out}")

add_custom_target(vesk_stand_in_assets ALL DEPENDS ${_outputs})

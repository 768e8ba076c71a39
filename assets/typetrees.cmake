# The package's type-tree text, generated from the engine's type-tree dumps:
# old trees of the desktop game's engine version, new trees of the Android
# player's.
set(VESK_TYPETREES_OLD_VERSION "2021.1.28f1")
set(VESK_TYPETREES_NEW_VERSION "2020.3.48f1")
# Classes the converter reshapes or merges, old and new; textures only new.
set(VESK_TYPETREES_OLD_IDS "48,240,241,5,11,13,19,47,55,78,126,116,94,30,147")
set(VESK_TYPETREES_NEW_IDS "28,48,240,241,5,11,13,19,47,55,78,126,116,94,30,147")

add_library(vesk_typetree_dumps STATIC "${CMAKE_CURRENT_SOURCE_DIR}/typetrees/typetree_dump.cpp")
target_include_directories(vesk_typetree_dumps PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/typetrees")
target_compile_options(vesk_typetree_dumps PRIVATE ${VESK_WARNINGS})
target_link_libraries(vesk_typetree_dumps PUBLIC vesk_core)

add_executable(generate_typetrees "${CMAKE_CURRENT_SOURCE_DIR}/typetrees/generate_typetrees.cpp")
target_compile_options(generate_typetrees PRIVATE ${VESK_WARNINGS})
target_link_libraries(generate_typetrees PRIVATE vesk_typetree_dumps)

set(_old "${VESK_FIXTURES}/typetrees/${VESK_TYPETREES_OLD_VERSION}")
set(_new "${VESK_FIXTURES}/typetrees/${VESK_TYPETREES_NEW_VERSION}")
set(VESK_TYPETREES_TEXT "${VESK_ASSETS_OUT}/vesk-shell/patcher/typetrees.txt" CACHE INTERNAL "Generated type-tree text")
add_custom_command(
  OUTPUT "${VESK_TYPETREES_TEXT}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VESK_ASSETS_OUT}/vesk-shell/patcher"
  COMMAND generate_typetrees "${VESK_TYPETREES_TEXT}" "${VESK_FIXTURES}/typetrees"
          "${VESK_TYPETREES_OLD_VERSION}" "${VESK_TYPETREES_NEW_VERSION}"
          "${VESK_TYPETREES_OLD_IDS}" "${VESK_TYPETREES_NEW_IDS}"
  DEPENDS generate_typetrees
          "${_old}/StructsData_release.dat" "${_old}/StringsData.dat"
          "${_new}/StructsData_release.dat" "${_new}/StringsData.dat"
  COMMENT "Generating the package's type-tree text"
  VERBATIM)
add_custom_target(vesk_typetrees ALL DEPENDS "${VESK_TYPETREES_TEXT}")

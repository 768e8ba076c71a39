include_guard(GLOBAL)
# The package's type-tree text: old trees of the desktop game's engine
# version, new trees of the Android player's, generated from the engine's
# type-tree dumps (shared test fixtures) and committed as
# vesk-shell/patcher/typetrees.txt, so that the package builds without them.
# The generator test makes it again from the dumps and compares; after a
# change here, `cmake --build <dir> --target vesk_typetrees_regenerate`
# writes it again into the source tree.
set(VESK_TYPETREES_OLD_VERSION "2021.1.28f1")
set(VESK_TYPETREES_NEW_VERSION "2020.3.48f1")
# Classes the converter reshapes or merges, old and new; textures only new.
set(VESK_TYPETREES_OLD_IDS "48,240,241,5,11,13,19,47,55,78,126,116,94,30,147")
set(VESK_TYPETREES_NEW_IDS "28,48,240,241,5,11,13,19,47,55,78,126,116,94,30,147")
set(VESK_TYPETREES_SOURCE "${CMAKE_CURRENT_LIST_DIR}/vesk-shell/patcher/typetrees.txt" CACHE INTERNAL "Committed type-tree text")

add_library(vesk_typetree_dumps STATIC "${CMAKE_CURRENT_LIST_DIR}/typetrees/typetree_dump.cpp")
target_include_directories(vesk_typetree_dumps PUBLIC "${CMAKE_CURRENT_LIST_DIR}/typetrees")
target_compile_options(vesk_typetree_dumps PRIVATE ${VESK_WARNINGS})
target_link_libraries(vesk_typetree_dumps PUBLIC vesk_core)

add_executable(generate_typetrees "${CMAKE_CURRENT_LIST_DIR}/typetrees/generate_typetrees.cpp")
target_compile_options(generate_typetrees PRIVATE ${VESK_WARNINGS})
target_link_libraries(generate_typetrees PRIVATE vesk_typetree_dumps)

# The generator's arguments after the output file, for the package's text.
set(VESK_TYPETREES_ARGUMENTS "${VESK_FIXTURES}/typetrees" "${VESK_TYPETREES_OLD_VERSION}"
    "${VESK_TYPETREES_NEW_VERSION}" "${VESK_TYPETREES_OLD_IDS}" "${VESK_TYPETREES_NEW_IDS}"
    CACHE INTERNAL "Generator arguments of the type-tree text")
add_custom_target(vesk_typetrees_regenerate
  COMMAND generate_typetrees "${VESK_TYPETREES_SOURCE}" ${VESK_TYPETREES_ARGUMENTS}
  COMMENT "Generating the package's type-tree text into the source tree"
  VERBATIM)

set(VESK_TYPETREES_TEXT "${VESK_ASSETS_OUT}/vesk-shell/patcher/typetrees.txt" CACHE INTERNAL "The package's type-tree text")
add_custom_command(
  OUTPUT "${VESK_TYPETREES_TEXT}"
  COMMAND ${CMAKE_COMMAND} -E copy "${VESK_TYPETREES_SOURCE}" "${VESK_TYPETREES_TEXT}"
  DEPENDS "${VESK_TYPETREES_SOURCE}"
  VERBATIM)
add_custom_target(vesk_typetrees ALL DEPENDS "${VESK_TYPETREES_TEXT}")

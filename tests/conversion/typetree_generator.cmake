vesk_test(conversion_typetree_generator_tests SOURCES typetree_generator_test.cpp
  DEPS vesk_conversion vesk_typetree_dumps FIXTURES)
# The package's committed text and the arguments it is generated with.
list(JOIN VESK_TYPETREES_ARGUMENTS "|" _typetree_arguments)
target_compile_definitions(conversion_typetree_generator_tests PRIVATE
  GENERATE_TYPETREES="$<TARGET_FILE:generate_typetrees>"
  VESK_TYPETREES_SOURCE="${VESK_TYPETREES_SOURCE}" VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}" VESK_TYPETREES_ARGUMENTS="${_typetree_arguments}")
add_dependencies(conversion_typetree_generator_tests vesk_typetrees generate_typetrees)

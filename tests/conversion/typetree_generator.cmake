vesk_test(conversion_typetree_generator_tests SOURCES typetree_generator_test.cpp
  DEPS vesk_conversion vesk_typetree_dumps FIXTURES)
# The package's committed text and the arguments it is generated with.
list(JOIN VESK_TYPETREES_ARGUMENTS "|" _typetree_arguments)
vesk_program_define(conversion_typetree_generator_tests GENERATE_TYPETREES generate_typetrees)
target_compile_definitions(conversion_typetree_generator_tests PRIVATE
  VESK_TYPETREES_SOURCE="${VESK_TYPETREES_SOURCE}" VESK_TYPETREES_TEXT="${VESK_TYPETREES_TEXT}" VESK_TYPETREES_ARGUMENTS="${_typetree_arguments}")
add_dependencies(conversion_typetree_generator_tests vesk_typetrees generate_typetrees)

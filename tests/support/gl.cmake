# vesk_test_gl: a Mesa oracle for texture tests. It decodes compressed
# texture blocks through a real GL ES 3 driver (EGL surfaceless, llvmpipe)
# and reads them back as RGBA8.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_GL REQUIRED IMPORTED_TARGET egl glesv2)
add_library(vesk_test_gl STATIC "${CMAKE_CURRENT_LIST_DIR}/gl_decoder.cpp")
target_include_directories(vesk_test_gl PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_compile_options(vesk_test_gl PRIVATE ${VESK_WARNINGS})
target_link_libraries(vesk_test_gl PUBLIC vesk_core PRIVATE PkgConfig::VESK_GL)

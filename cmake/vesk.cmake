# Shared build helpers: warnings, sanitizers and the module/test/bench/fuzz
# target shapes every folder uses.

# What starts one of our programs where CMake does not do it itself (a
# shell's command line): in a cross build the emulator, else nothing.
set(VESK_EMULATOR "")
if(CMAKE_CROSSCOMPILING)
  set(VESK_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

set(VESK_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VESK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The thread pool built with ThreadSanitizer too (scripts/setup makes it):
  # against Debian's uninstrumented libtbb every pool task would look racy.
  set(VESK_TSAN_TBB "${CMAKE_SOURCE_DIR}/build/tbb-tsan/install" CACHE PATH
    "oneTBB built with ThreadSanitizer, for VESK_TSAN")
  if(NOT EXISTS "${VESK_TSAN_TBB}/lib/cmake/TBB/TBBConfig.cmake")
    message(FATAL_ERROR "VESK_TSAN needs oneTBB built with ThreadSanitizer at ${VESK_TSAN_TBB}: run scripts/setup")
  endif()
  set(TBB_DIR "${VESK_TSAN_TBB}/lib/cmake/TBB" CACHE PATH "oneTBB's CMake package" FORCE)
endif()
if(VESK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

macro(vesk_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# Adds every direct child folder of `parent` that holds a CMakeLists.txt.
macro(vesk_add_children parent)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${parent}/CMakeLists.txt")
    add_subdirectory(${parent})
  else()
    file(GLOB _vesk_children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${parent}/*")
    list(SORT _vesk_children)
    foreach(child ${_vesk_children})
      if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
        file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${child}")
        add_subdirectory(${_rel})
      endif()
    endforeach()
  endif()
endmacro()

# vesk_module(name [DEPS targets...]): a static library of every .cpp in the
# current folder (and its subfolders), public include root src/.
function(vesk_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    # A module still being started: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vesk_test(name SOURCES files... [DEPS targets...] [FIXTURES]): one
# GoogleTest program, registered with CTest. Tests find their own build
# outputs through VESK_BUILD_DIR, and the shared data through VESK_FIXTURES;
# a suite that reads it says FIXTURES, and then fails at once, with one line
# that says how to provide it, when it is not there.
function(vesk_test name)
  cmake_parse_arguments(ARG "FIXTURES" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    VESK_FIXTURES="${VESK_FIXTURES}"
    VESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VESK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vesk_test_support GTest::gmock GTest::gtest_main)
  if(ARG_FIXTURES)
    set(missing "${name}: the shared test fixtures are not at ${VESK_FIXTURES}; put them at ../shared/fixtures beside the source tree, or configure with -DVESK_FIXTURES=DIR or the VESK_FIXTURES environment variable")
    add_test(NAME ${name}
      COMMAND sh -c "test -d \"$1/typetrees\" || { echo \"$2\"; exit 1; }; shift 2; exec \"$@\""
              sh "${VESK_FIXTURES}" "${missing}" ${VESK_EMULATOR} $<TARGET_FILE:${name}>
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vesk_bench(name SOURCES files... [DEPS targets...]): a Google Benchmark program.
function(vesk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    VESK_FIXTURES="${VESK_FIXTURES}"
    VESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VESK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# vesk_fuzzer(name SOURCES files... [DEPS targets...] [SEEDS dir]): a libFuzzer
# target; scripts/test runs each one for a short while on its seed folder.
# Without VESK_FUZZ (VESK_FUZZ_SEEDS, as in the cross build) the target is
# instead a test that runs the entry once on each seed.
function(vesk_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT VESK_FUZZ)
    add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/seed_replay.cpp")
    target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
    target_compile_definitions(${name} PRIVATE VESK_FIXTURES="${VESK_FIXTURES}")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_seeds COMMAND ${name} "${ARG_SEEDS}")
    set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 600)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE VESK_FIXTURES="${VESK_FIXTURES}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VESK_FUZZERS "${name}|${ARG_SEEDS}")
  # The list of fuzzers and their seeds, read by scripts/test.
  get_property(all GLOBAL PROPERTY VESK_FUZZERS)
  string(REPLACE ";" "\n" text "${all}")
  file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${text}\n")
endfunction()

# vesk_program_define(target MACRO program): defines MACRO for `target` as
# the command line that starts our own `program` from a test's shell; in a
# cross build through the emulator, since the shell is the build machine's.
function(vesk_program_define target macro program)
  set(launcher "")
  if(VESK_EMULATOR)
    list(JOIN VESK_EMULATOR " " launcher)
    string(APPEND launcher " ")
  endif()
  target_compile_definitions(${target} PRIVATE ${macro}="${launcher}$<TARGET_FILE:${program}>")
endfunction()

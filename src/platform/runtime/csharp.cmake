# vesk_csharp_library(OUTPUT file SOURCES files... [REFERENCES assemblies...]):
# compiles C# sources with mcs into a library assembly at build time. A
# reference given as an absolute path is a dependency of the build step too
# (another assembly built here); others name framework assemblies.
find_program(VESK_MCS mcs REQUIRED)

function(vesk_csharp_library)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;REFERENCES" ${ARGN})
  set(references)
  set(depends)
  foreach(reference ${ARG_REFERENCES})
    list(APPEND references "-r:${reference}")
    if(IS_ABSOLUTE "${reference}")
      list(APPEND depends "${reference}")
    endif()
  endforeach()
  set(sources)
  foreach(source ${ARG_SOURCES})
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND sources "${source}")
  endforeach()
  get_filename_component(folder "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND ${VESK_MCS} -nologo -target:library -optimize+ -warnaserror+ ${references} "-out:${ARG_OUTPUT}" ${sources}
    DEPENDS ${sources} ${depends}
    COMMENT "Compiling C# ${ARG_OUTPUT}"
    VERBATIM)
endfunction()

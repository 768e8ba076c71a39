# Read plus write of mscorlib against Mono.Cecil and dnlib, run under mono in
# the same benchmark run.
file(GLOB _cecil "/usr/lib/mono/gac/Mono.Cecil/0.11*/Mono.Cecil.dll")
set(_dnlib "/usr/lib/cli/dnlib-2.1/dnlib.dll")
if(_cecil AND EXISTS "${_dnlib}")
  list(GET _cecil 0 _cecil)
  set(_peer "${CMAKE_BINARY_DIR}/bench/IlPeer.exe")
  add_custom_command(
    OUTPUT "${_peer}"
    COMMAND mcs -nologo -optimize+ -out:${_peer} -r:${_cecil} -r:${_dnlib} ${CMAKE_CURRENT_SOURCE_DIR}/IlPeer.cs
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/IlPeer.cs"
    VERBATIM)
  add_custom_target(bench_il_peer DEPENDS "${_peer}")
  get_filename_component(_cecil_dir "${_cecil}" DIRECTORY)
  get_filename_component(_dnlib_dir "${_dnlib}" DIRECTORY)
  vesk_bench(bench_il SOURCES il_bench.cpp DEPS vesk_il)
  target_compile_definitions(bench_il PRIVATE VESK_IL_PEER="${_peer}" VESK_IL_PEER_PATH="${_cecil_dir}:${_dnlib_dir}")
  add_dependencies(bench_il bench_il_peer)
endif()

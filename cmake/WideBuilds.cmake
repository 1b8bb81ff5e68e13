# Sources built for one wider instruction set each, whose code the program chooses at run time
# on processors that have it: at the vectoriser's full effort outside Debug, and without
# contracted multiply-adds, so that every build gives the same answers. Away from x86-64 they
# leave the list of sources.
#   tessellor_wide_builds(SOURCES_VAR AVX2 file [options...] AVX512 file [options...])
function(tessellor_wide_builds sources_var)
  cmake_parse_arguments(PARSE_ARGV 1 WIDE "" "" "AVX2;AVX512")
  list(POP_FRONT WIDE_AVX2 avx2_file)
  list(POP_FRONT WIDE_AVX512 avx512_file)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(avx2 "$<$<NOT:$<CONFIG:Debug>>:-O3>" -ffp-contract=off -mavx2 -mno-fma ${WIDE_AVX2})
    set(avx512 "$<$<NOT:$<CONFIG:Debug>>:-O3>" -ffp-contract=off -mavx512f ${WIDE_AVX512})
    set_source_files_properties(${avx2_file} PROPERTIES COMPILE_OPTIONS "${avx2}")
    set_source_files_properties(${avx512_file} PROPERTIES COMPILE_OPTIONS "${avx512}")
  else()
    list(REMOVE_ITEM ${sources_var} ${CMAKE_CURRENT_SOURCE_DIR}/${avx2_file} ${CMAKE_CURRENT_SOURCE_DIR}/${avx512_file})
    set(${sources_var} "${${sources_var}}" PARENT_SCOPE)
  endif()
endfunction()

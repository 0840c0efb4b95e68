# The built programs themselves (no label): the instruction-set boundary,
# read from the program's disassembly, and on Windows the DLLs they import.
# GNU binutils read both ELF and PE, whichever compiler made them.
korvane_find_tool(KORVANE_OBJDUMP objdump)
korvane_find_tool(KORVANE_NM nm)
# Each program, built from TARGET and found at FILE, is checked over its own
# functions, of which it must hold those its entry in this list names; the
# functions allowed VEX (those marked avx or avx512f), AVX-512 (those marked
# avx512f) and, in 32-bit builds, any vector register (those and the SSE
# ones) are named as the check names them, without their template
# arguments.
set(korvane_needs korvane_base korvane_sse korvane_sse_4loop korvane_avx
                  korvane_avx_4loop runTest korvane_main simd_try_sse_pfunc)
set(korvane_vex korvane_avx korvane_avx_4loop)
set(korvane_evex)
set(korvane_vector ${korvane_vex} korvane_sse korvane_sse_4loop
                   simd_try_sse_pfunc)
set(korvane_detect_needs korvane_detect_main simd_try_sse_pfunc)
set(korvane_detect_vex ${korvane_vex})
set(korvane_detect_evex)
set(korvane_detect_vector ${korvane_vector})
# korvane_bench: korvane's kernels, the ladder and the adder's chains, and
# the AVX-512 ones of both; Google Benchmark's library is not ours, and is
# not in the program.
set(korvane_bench_needs korvane_avx avx_acc avx512_acc avx512_latency
                        avx512_throughput simd_try_sse_pfunc main)
set(korvane_bench_evex avx512_acc avx512_latency avx512_throughput)
set(korvane_bench_vex ${korvane_vex} avx_acc avx_latency avx_throughput
                      ${korvane_bench_evex})
set(korvane_bench_vector ${korvane_bench_vex} ${korvane_vector} sse_acc
                         sse_latency sse_throughput)
set(confinement_sh ${CMAKE_CURRENT_LIST_DIR}/confinement.sh)
set(imports_sh ${CMAKE_CURRENT_LIST_DIR}/imports.sh)
# confinement_test(NAME PROGRAM TARGET FILE [LIBRARY...]): LIBRARY, the
# program's own static libraries beyond korvane's kernels and driver.
function(confinement_test name program target file)
  if(KORVANE_OBJDUMP AND KORVANE_NM)
    set(objects)
    foreach(library korvane_kernels korvane_driver ${ARGN})
      list(APPEND objects $<TARGET_FILE:${library}>)
    endforeach()
    foreach(kind needs vex evex vector)
      list(JOIN ${program}_${kind} " " ${kind})
    endforeach()
    add_test(NAME ${name}
             COMMAND bash ${confinement_sh}
                     ${KORVANE_OBJDUMP} ${KORVANE_NM} ${file} ${korvane_width}
                     "${needs}" "${vex}" "${evex}" "${vector}" ${objects}
                     $<TARGET_OBJECTS:${target}>)
  endif()
endfunction()
confinement_test(confinement korvane korvane $<TARGET_FILE:korvane>)
confinement_test(confinement_detect korvane_detect korvane_detect
                 $<TARGET_FILE:korvane_detect>)
if(TARGET korvane_bench)
  confinement_test(confinement_bench korvane_bench korvane_bench
                   $<TARGET_FILE:korvane_bench> korvane_limits)
endif()

if(WIN32 AND KORVANE_OBJDUMP)
  add_test(NAME imports COMMAND bash ${imports_sh}
                                ${KORVANE_OBJDUMP} $<TARGET_FILE:korvane>
                                $<TARGET_FILE:korvane_detect>)
endif()

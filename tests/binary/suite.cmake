# The built programs themselves (no label): the instruction-set boundary,
# read from the program's disassembly, and on Windows the DLLs they import.
# GNU binutils read both ELF and PE, whichever compiler made them.
korvane_find_tool(KORVANE_OBJDUMP objdump)
korvane_find_tool(KORVANE_NM nm)
# Each program, built from TARGET and found at FILE, is checked over its own
# functions, of which it must hold those its entry in this list names.
set(korvane_needs korvane_base korvane_sse korvane_sse_4loop korvane_avx
                  korvane_avx_4loop runTest korvane_main simd_try_sse_pfunc)
set(korvane_detect_needs korvane_detect_main simd_try_sse_pfunc)
set(confinement_sh ${CMAKE_CURRENT_LIST_DIR}/confinement.sh)
set(imports_sh ${CMAKE_CURRENT_LIST_DIR}/imports.sh)
function(confinement_test name program target file)
  if(KORVANE_OBJDUMP AND KORVANE_NM)
    list(JOIN ${program}_needs " " need)
    add_test(NAME ${name}
             COMMAND bash ${confinement_sh}
                     ${KORVANE_OBJDUMP} ${KORVANE_NM} ${file} ${korvane_width}
                     ${need} $<TARGET_FILE:korvane_kernels>
                     $<TARGET_FILE:korvane_driver> $<TARGET_OBJECTS:${target}>)
  endif()
endfunction()
confinement_test(confinement korvane korvane $<TARGET_FILE:korvane>)
confinement_test(confinement_detect korvane_detect korvane_detect
                 $<TARGET_FILE:korvane_detect>)

if(WIN32 AND KORVANE_OBJDUMP)
  add_test(NAME imports COMMAND bash ${imports_sh}
                                ${KORVANE_OBJDUMP} $<TARGET_FILE:korvane>
                                $<TARGET_FILE:korvane_detect>)
endif()

# korvane and its detection on emulated processors (label "qemu"). Each row
# names a processor model, the pointer widths it is run in, and what must be
# printed.

# What the detection decides, for the tests that run korvane elsewhere.
add_executable(korvane_levels ${CMAKE_CURRENT_LIST_DIR}/levels.cpp)
target_link_libraries(korvane_levels PRIVATE korvane_kernels korvane_warnings)
set(qemu_sh ${CMAKE_CURRENT_LIST_DIR}/qemu.sh)

if(KORVANE_QEMU)
  function(qemu_test kind cpu widths)
    if(NOT korvane_width IN_LIST widths)
      return()
    endif()
    string(MAKE_C_IDENTIFIER "qemu_${kind}_${cpu}" name)
    if(kind STREQUAL "report")
      set(program korvane)
    elseif(kind STREQUAL "detect")
      set(program korvane_detect)
    else()
      set(program korvane_levels)
    endif()
    add_test(NAME ${name}
             COMMAND bash ${qemu_sh} ${kind}
                     ${KORVANE_QEMU} ${cpu} $<TARGET_FILE:${program}> ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS qemu)
  endfunction()

  # The whole program: which lines each processor gets.
  qemu_test(report pentium2 32 ${base})
  qemu_test(report pentium3 32 ${with_sse})
  qemu_test(report Nehalem "64;32" ${with_sse})
  qemu_test(report SandyBridge "64;32" ${with_avx})
  qemu_test(report Haswell 64 ${with_avx})
  # AVX announced, but the system's support for its state not shown.
  qemu_test(report SandyBridge,-xsave 64 ${with_sse})
  # A capped highest basic leaf (a firmware or hypervisor setting): leaves
  # 7 and 13 are missing, and XCR0 alone decides that AVX runs.
  qemu_test(report Haswell,level=6 64 ${with_avx})
  qemu_test(report SandyBridge,level=4 "64;32" ${with_avx})

  # korvane_detect on models that stop at different tests. None of them
  # announces AVX-512F: qemu cannot run AVX-512 code, and takes it out of
  # CPUID even for a model that has it, whose detection must then say so
  # rather than go by the model.
  qemu_test(detect pentium2 32 "sse=0 avx=0" "CPUID SSE flag" "CPUID AVX flag"
            ${base}
            "avx512 (korvane-bench only): not usable: leaf 7 not present (highest basic leaf is 2)")
  qemu_test(detect Nehalem "64;32" "sse=6 avx=0" none "CPUID AVX flag"
            ${with_sse} ${no_avx512f})
  qemu_test(detect SandyBridge "64;32" "sse=6 avx=1" none none ${with_avx}
            ${no_avx512f})
  qemu_test(detect SandyBridge,-xsave 64 "sse=6 avx=0" none OSXSAVE
            ${with_sse} ${no_avx512f})
  qemu_test(detect Skylake-Server 64 "sse=6 avx=2" none none ${with_avx}
            ${no_avx512f})
  function(qemu_capped_detect cpu widths highest)
    qemu_test(detect ${cpu} "${widths}" "sse=6 avx=1" none none ${with_avx}
              "avx announced: AVX"
              "avx leaf 13 states: not present (highest basic leaf is ${highest})"
              "avx why: CPUID announces AVX and XCR0 enables the SSE and AVX states (leaf 7 and leaf 13 not present: highest basic leaf is ${highest})"
              "avx512 (korvane-bench only): not usable: leaf 7 not present (highest basic leaf is ${highest})")
  endfunction()
  qemu_capped_detect(Haswell,level=6 64 6)
  qemu_capped_detect(SandyBridge,level=4 "64;32" 4)

  # The levels: each rung of the SSE ladder and each AVX level.
  qemu_test(levels pentium2 32 "sse=0 avx=0")
  qemu_test(levels pentium3 32 "sse=1 avx=0")
  qemu_test(levels athlon 32 "sse=2 avx=0")
  qemu_test(levels Opteron_G1,-pni 64 "sse=2 avx=0")
  qemu_test(levels coreduo 32 "sse=3 avx=0")
  qemu_test(levels Opteron_G2 64 "sse=3 avx=0")
  qemu_test(levels core2duo "64;32" "sse=4 avx=0")
  qemu_test(levels Penryn "64;32" "sse=5 avx=0")
  qemu_test(levels Nehalem "64;32" "sse=6 avx=0")
  # SSE4.1 and 4.2 without SSSE3: the climb stops at the gap.
  qemu_test(levels Nehalem,-ssse3 "64;32" "sse=3 avx=0")
  qemu_test(levels SandyBridge,-avx 64 "sse=6 avx=0")
  qemu_test(levels SandyBridge,-xsave "64;32" "sse=6 avx=0")
  qemu_test(levels SandyBridge "64;32" "sse=6 avx=1")
  qemu_test(levels Haswell,-avx2 64 "sse=6 avx=1")
  qemu_test(levels Haswell "64;32" "sse=6 avx=2")
  qemu_test(levels Haswell,level=6 64 "sse=6 avx=1")
  qemu_test(levels SandyBridge,level=4 "64;32" "sse=6 avx=1")
endif()

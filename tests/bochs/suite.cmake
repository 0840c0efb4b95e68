# korvane on an emulated AVX-512 processor (label "bochs"): Debian 12's
# kernel for virtual machines, booted under Bochs, which emulates AVX-512
# where qemu's software emulation has none, so that AVX-512 code is proven
# on every machine, whatever its own processor. 64-bit only: Bochs's
# AVX-512 models boot the amd64 kernel. The parts come from the real-kernel
# tests' folder (tests/vm/suite.cmake), fetched by tools/vm-parts.
if(korvane_static AND korvane_width EQUAL 64)
  korvane_find_tool(KORVANE_BOCHS bochs)
  korvane_find_tool(KORVANE_SYSLINUX syslinux)
  korvane_find_tool(KORVANE_MCOPY mcopy)
  set(bochs_sh ${CMAKE_CURRENT_LIST_DIR}/bochs.sh)
  set(bochs_parts ${KORVANE_VM_PARTS}/amd64-cloud)
  add_test(NAME bochs_parts COMMAND bash ${PROJECT_SOURCE_DIR}/tools/vm-parts
                                    ${KORVANE_VM_PARTS} amd64-cloud)
  set_tests_properties(bochs_parts PROPERTIES FIXTURES_SETUP bochs_parts
                                              LABELS bochs TIMEOUT 900)

  # bochs_test(NAME CPU OPTIONS PROGRAM LINES STATUS...): boots on Bochs's
  # processor model CPU with the extra kernel OPTIONS ("" for none) and runs
  # each PROGRAM, statically linked, in this order; each must print its
  # LINES ("|" between them, or "report: KERNEL..." for korvane's report)
  # and exit with STATUS.
  function(bochs_test name cpu options)
    if(NOT KORVANE_BOCHS OR NOT KORVANE_SYSLINUX OR NOT KORVANE_MCOPY)
      return()
    endif()
    list(LENGTH ARGN count)
    math(EXPR rest "${count} % 3")
    if(count EQUAL 0 OR NOT rest EQUAL 0)
      message(FATAL_ERROR "bochs_test(${name}): PROGRAM LINES STATUS, each")
    endif()
    foreach(index RANGE 1 ${count} 3)
      list(GET ARGN ${index} lines)
      if(lines STREQUAL "")
        message(FATAL_ERROR "bochs_test(${name}): a program with no lines")
      endif()
    endforeach()
    add_test(NAME bochs_${name}
             COMMAND bash ${bochs_sh} ${KORVANE_BOCHS} ${bochs_parts}/vmlinuz
                     ${bochs_parts}/busybox ${cpu} "${options}" ${ARGN})
    set_tests_properties(bochs_${name} PROPERTIES LABELS bochs
                         FIXTURES_REQUIRED bochs_parts TIMEOUT 400)
  endfunction()

  set(bochs_evidence $<TARGET_FILE:korvane_vm_evidence>)
  set(bochs_detect $<TARGET_FILE:korvane_detect_static>)
  set(bochs_korvane $<TARGET_FILE:korvane_static>)
  string(REPLACE ";" " " bochs_avx_kernels "${with_avx}")
  set(bochs_detect_avx
      "avx first failed test: none|korvane runs: ${bochs_avx_kernels}")

  # korvane_bench's AVX-512 kernels, in the static twins of their tests:
  # each must run its AVX-512 cases where AVX-512 is usable, and skip them,
  # not crash, where it is not.
  set(bochs_avx512_runs)
  set(bochs_avx512_skips)
  if(benchmark_FOUND)
    set(bochs_gtest "--gtest_print_time=0 --gtest_color=no")
    set(bochs_ladder "$<TARGET_FILE:korvane_ladder_test_static> ${bochs_gtest}")
    set(bochs_adder "$<TARGET_FILE:korvane_adder_test_static> ${bochs_gtest}")
    set(bochs_ladder_sums Ladder/LadderSet.EveryRungSumsExactlyAcrossItsBlocksAndTail/avx512)
    set(bochs_ladder_order Ladder/LadderSet.EveryRungAddsInItsOrder/avx512)
    set(bochs_adder_chains Adder/AdderSet.EveryChainMakesTheAddsItCounts/avx512)
    set(bochs_avx512_runs
        ${bochs_ladder} "[       OK ] ${bochs_ladder_sums}|[       OK ] ${bochs_ladder_order}" 0
        ${bochs_adder} "[       OK ] ${bochs_adder_chains}" 0)
    set(bochs_avx512_skips
        ${bochs_ladder} "[  SKIPPED ] ${bochs_ladder_sums}|[  SKIPPED ] ${bochs_ladder_order}" 0
        ${bochs_adder} "[  SKIPPED ] ${bochs_adder_chains}" 0)
  endif()

  # Each row's programs, one line each, in the order they run. Whatever
  # else must run on these processors joins each row by one line here
  # (PROGRAM with its arguments, LINES, STATUS).

  # AVX-512 announced and enabled: the instruction runs.
  set(bochs_skylake_x_programs
      ${bochs_evidence} "cpuid avx512f: 1|xcr0 zmm states: 1|avx512 instruction: runs|avx instruction: runs" 0
      ${bochs_detect} "${bochs_detect_avx}|avx512 (korvane-bench only): usable: CPUID leaf 7 announces AVX-512F and XCR0 0xe7 enables the opmask, ZMM_Hi256 and Hi16_ZMM states" 0
      ${bochs_korvane} "report: ${bochs_avx_kernels}" 0
      ${bochs_avx512_runs})
  # AVX2 and no AVX-512: the control that the instruction does trap where
  # the processor lacks it.
  set(bochs_haswell_programs
      ${bochs_evidence} "cpuid avx512f: 0|xcr0 zmm states: 0|avx512 instruction: sigill|avx instruction: runs" 0
      ${bochs_detect} "${bochs_detect_avx}|${no_avx512f}" 0
      ${bochs_korvane} "report: ${bochs_avx_kernels}" 0
      ${bochs_avx512_skips})
  # CPUID still announces AVX-512F in user mode, but the kernel leaves the
  # opmask and ZMM states out of XCR0, and the instruction traps: only XCR0
  # tells. AVX stays enabled.
  set(bochs_skylake_x_clearcpuid_avx512f_programs
      ${bochs_evidence} "cpuid avx512f: 1|xcr0 zmm states: 0|avx512 instruction: sigill|xcr0 avx state: 1|avx instruction: runs" 0
      ${bochs_detect} "${bochs_detect_avx}|avx512 (korvane-bench only): not usable: XCR0 is 0x7 and lacks the opmask, ZMM_Hi256 and Hi16_ZMM states, so the operating system does not save the AVX-512 registers" 0
      ${bochs_korvane} "report: ${bochs_avx_kernels}" 0
      ${bochs_avx512_skips})

  bochs_test(skylake_x corei7_skylake_x "" ${bochs_skylake_x_programs})
  bochs_test(haswell corei7_haswell_4770 "" ${bochs_haswell_programs})
  bochs_test(skylake_x_clearcpuid_avx512f corei7_skylake_x clearcpuid=avx512f
             ${bochs_skylake_x_clearcpuid_avx512f_programs})
endif()

# korvane on real kernels (label "vm"): Debian 12's own kernel of this
# width, booted under full-system emulation with a busybox initramfs that
# carries the statically linked programs. A boot option makes the kernel
# leave a state disabled that CPUID still announces: the AVX state
# (clearcpuid=avx), or, in a 32-bit kernel, SSE altogether (clearcpuid=24,
# FXSR). The evidence program shows each state is real before korvane is
# judged. The no-SSE row uses an SSE-only processor: where CPUID shows SSE2,
# the C library itself picks SSE2 string functions, and no program of it,
# init included, could run.
if(korvane_static)
  add_executable(korvane_vm_evidence ${CMAKE_CURRENT_LIST_DIR}/vm_evidence.cpp)
  set(vm_sh ${CMAKE_CURRENT_LIST_DIR}/vm.sh)
  target_include_directories(korvane_vm_evidence PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvane_vm_evidence PRIVATE korvane_warnings)
  target_link_options(korvane_vm_evidence PRIVATE -static)

  if(korvane_width EQUAL 64)
    korvane_find_tool(KORVANE_QEMU_SYSTEM qemu-system-x86_64)
    set(korvane_vm_arch amd64)
  else()
    korvane_find_tool(KORVANE_QEMU_SYSTEM qemu-system-i386)
    set(korvane_vm_arch i386)
  endif()
  set(KORVANE_VM_PARTS ${PROJECT_SOURCE_DIR}/build/vm-parts
      CACHE PATH "Where the real-kernel tests keep Debian's kernels and busybox")
  set(parts ${KORVANE_VM_PARTS}/${korvane_vm_arch})
  add_test(NAME vm_parts COMMAND bash ${PROJECT_SOURCE_DIR}/tools/vm-parts
                                 ${KORVANE_VM_PARTS} ${korvane_vm_arch})
  set_tests_properties(vm_parts PROPERTIES FIXTURES_SETUP vm_parts LABELS vm
                                           TIMEOUT 900)

  # vm_test(NAME CPU OPTION START EVIDENCE DETECT KERNEL...): START is
  # "direct", or "sigill-blocked" to start korvane_detect and korvane through
  # the launcher with SIGILL blocked; EVIDENCE and DETECT are lines the
  # evidence program and korvane_detect must print, "|" between them.
  function(vm_test name cpu option start evidence detect)
    if(NOT KORVANE_QEMU_SYSTEM)
      return()
    endif()
    set(launch "")
    if(start STREQUAL "sigill-blocked")
      if(NOT TARGET korvane_launch)
        return()
      endif()
      set(launch $<TARGET_FILE:korvane_launch>)
    endif()
    add_test(NAME vm_${name}
             COMMAND bash ${vm_sh}
                     ${KORVANE_QEMU_SYSTEM} ${parts}/vmlinuz ${parts}/busybox
                     ${cpu} "${option}" "${evidence}" "${detect}"
                     $<TARGET_FILE:korvane_static>
                     $<TARGET_FILE:korvane_detect_static>
                     $<TARGET_FILE:korvane_vm_evidence> "${launch}" ${ARGN})
    set_tests_properties(vm_${name} PROPERTIES LABELS vm FIXTURES_REQUIRED
                                               vm_parts TIMEOUT 1000)
  endfunction()

  if(korvane_width EQUAL 64)
    vm_test(haswell Haswell "" direct
            "cpuid avx: 1|xcr0 avx state: 1|avx instruction: runs"
            "avx first failed test: none|${no_avx512f}" ${with_avx})
    vm_test(haswell_clearcpuid_avx Haswell clearcpuid=avx direct
            "cpuid avx: 1|cpuid osxsave: 1|cpuid leaf 13 sse state: 1|cpuid leaf 13 avx state: 1|xcr0 avx state: 0|avx instruction: sigill"
            "avx first failed test: XCR0|avx why: CPUID announces AVX and AVX2 and leaf 13 lists the SSE and AVX states, but XCR0 is 0x3, so the operating system has not enabled the AVX state|${no_avx512f}"
            ${with_sse})
  else()
    vm_test(pentium3 pentium3 "" direct "cpuid sse: 1|sse instruction: runs"
            "sse instruction: ran|sse first failed test: none" ${with_sse})
    vm_test(pentium3_clearcpuid_24 pentium3 clearcpuid=24 direct
            "cpuid sse: 1|sse instruction: sigill"
            "sse instruction: trapped (SIGILL)|sse first failed test: SSE instruction"
            ${base})
    # The same trap with SIGILL blocked by whoever started the programs.
    vm_test(pentium3_clearcpuid_24_sigill_blocked pentium3 clearcpuid=24
            sigill-blocked "cpuid sse: 1|sse instruction: sigill"
            "sse instruction: trapped (SIGILL)|sse first failed test: SSE instruction"
            ${base})
  endif()
endif()

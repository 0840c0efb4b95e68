# korvane_bench and the tools that drive it (label "bench"), where Google
# Benchmark is found: its sums and sizes, its ladder, adder and clock, and
# quick runs of every command, which prove that they work without judging
# this machine's noise (the targets are checked by a full run, by hand).
function(korvane_bench_test name)
  add_executable(korvane_${name}_test ${ARGN})
  target_include_directories(korvane_${name}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(korvane_${name}_test PRIVATE korvane_limits
                        korvane_warnings GTest::gtest_main)
endfunction()
# The ladder's and the adder's tests also get statically linked twins, from
# the same sources, under the same names in static/, as korvane's programs
# do: they need no library, so that they run in an initramfs on an emulated
# processor with AVX-512. Each twin runs here too, and must be static. The
# linker's warning that GoogleTest's getaddrinfo needs the C library's own
# shared libraries concerns only --gtest_stream_result_to, which such a run
# does not use.
function(korvane_bench_static_test name)
  korvane_bench_test(${name} ${ARGN})
  if(korvane_static)
    add_executable(korvane_${name}_test_static ${ARGN})
    target_include_directories(korvane_${name}_test_static PRIVATE
                               ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(korvane_${name}_test_static PRIVATE korvane_limits
                          korvane_warnings GTest::gtest_main)
    target_link_options(korvane_${name}_test_static PRIVATE -static)
    set_target_properties(korvane_${name}_test_static PROPERTIES
                          OUTPUT_NAME korvane_${name}_test
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)
  endif()
endfunction()
korvane_bench_test(sweep bench/sweep_test.cpp bench/threads_test.cpp)
korvane_bench_static_test(ladder bench/ladder_test.cpp)
korvane_bench_static_test(adder bench/adder_test.cpp)
korvane_bench_test(clock bench/clock_test.cpp)
korvane_bench_test(pages bench/pages_test.cpp)
add_test(NAME bench_sweep_sums COMMAND korvane_sweep_test)
add_test(NAME bench_ladder_sums COMMAND korvane_ladder_test)
add_test(NAME bench_adder_chains COMMAND korvane_adder_test)
add_test(NAME bench_core_clock COMMAND korvane_clock_test)
add_test(NAME bench_huge_pages COMMAND korvane_pages_test)
# With too little memory for the sweep's buffer, the listing and the
# 16 KiB set must still work: the buffer is made only for a sweep point.
add_test(NAME bench_sweep_buffer_on_demand
         COMMAND sh -c "ulimit -v 131072 && \"$0\" --benchmark_list_tests >/dev/null && \"$0\" --benchmark_filter='^korvane_base$' --benchmark_min_time=0.001 >/dev/null"
                 $<TARGET_FILE:korvane_bench>)
# korvane_bench as a command: --help names korvane's benchmarks, counters
# and environment before Google Benchmark's options, and a filter that
# matches nothing is a failure, said in one line.
add_test(NAME bench_help
         COMMAND sh -c "\"$0\" --help >\"$1\" && sed -n '1,/^Google Benchmark.s options:$/p' \"$1\" >\"$1.ours\" && sed '1,/^Google Benchmark.s options:$/d' \"$1\" | grep -q -- '--benchmark_filter=<regex>' && grep -qF 'KERNEL/BYTES/real_time/threads:N' \"$1.ours\" && grep -qF 'limit/add_latency/{scalar,sse,avx,avx512}' \"$1.ours\" && grep -qF 'limit/add_throughput/{sse,avx,avx512}' \"$1.ours\" && grep -qF '{sse,avx,avx512}_acc/A/BYTES' \"$1.ours\" && grep -qF 'avx512_acc/{1,4}/BYTES/real_time/threads:N' \"$1.ours\" && grep -qF 'wall_bytes_per_second' \"$1.ours\" && grep -qF 'floats_per_cycle' \"$1.ours\" && grep -qF 'huge_pages' \"$1.ours\" && grep -qF 'clock_failed_threads' \"$1.ours\" && grep -qF 'KORVANE_BENCH_PAGES' \"$1.ours\""
                 $<TARGET_FILE:korvane_bench> ${CMAKE_BINARY_DIR}/bench-help)
add_test(NAME bench_filter_matches_nothing
         COMMAND sh -c "rm -f \"$1.status\" && ( \"$0\" --benchmark_filter='^no such benchmark$' >\"$1.out\" 2>\"$1.err\" || echo $? >\"$1.status\" ) && cat \"$1.err\" && [ \"$(cat \"$1.status\")\" = 1 ] && [ $(wc -l <\"$1.err\") = 1 ] && [ ! -s \"$1.out\" ]"
                 $<TARGET_FILE:korvane_bench> ${CMAKE_BINARY_DIR}/bench-no-match)
set(bench_tests bench_sweep_sums bench_ladder_sums bench_adder_chains
                bench_core_clock bench_huge_pages bench_sweep_buffer_on_demand
                bench_help bench_filter_matches_nothing)
if(korvane_static AND KORVANE_OBJDUMP)
  foreach(pair ladder_sums=ladder adder_chains=adder)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 test)
    list(GET pair 1 name)
    add_test(NAME bench_${test}_static
             COMMAND sh -c "\"$0\" -p \"$1\" >\"$2\" && ! grep NEEDED \"$2\" && grep -q 'file format elf' \"$2\" && \"$1\""
                     ${KORVANE_OBJDUMP} $<TARGET_FILE:korvane_${name}_test_static>
                     ${CMAKE_BINARY_DIR}/bench-${test}-static.txt)
    list(APPEND bench_tests bench_${test}_static)
  endforeach()
endif()
# Under an emulator the integer chain can keep its host's pace while the
# floats are computed in software: no cycle may then be counted, and one
# line on standard error must say why. (AddressSanitizer's shadow memory
# does not map under qemu-user.)
if(KORVANE_QEMU AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME bench_clock_emulated
           COMMAND sh -c "\"$0\" \"$1\" --benchmark_filter='^korvane_base$' --benchmark_min_time=0.01 --benchmark_format=json >\"$2.json\" 2>\"$2.err\" && cat \"$2.err\" && [ $(grep -c 'clock cannot be measured here' \"$2.err\") = 1 ] && grep -q items_per_second \"$2.json\" && ! grep -e core_mhz -e floats_per_cycle \"$2.json\""
                   ${KORVANE_QEMU} $<TARGET_FILE:korvane_bench>
                   ${CMAKE_BINARY_DIR}/bench-clock-emulated)
  # Each benchmark whose clock failed is named once, however many Google
  # Benchmark runs it takes, and carries the count of its failed threads.
  add_test(NAME bench_clock_emulated_each
           COMMAND sh -c "\"$0\" \"$1\" --benchmark_filter='^(korvane_base|limit/add_latency/scalar)$' --benchmark_min_time=0.01 --benchmark_format=json >\"$2.json\" 2>\"$2.err\" && cat \"$2.err\" && [ $(grep -c 'clock cannot be measured here' \"$2.err\") = 2 ] && grep -q '^korvane_bench: korvane_base: the core.s clock cannot be measured here' \"$2.err\" && grep -q '^korvane_bench: limit/add_latency/scalar: the core.s clock cannot be measured here' \"$2.err\" && [ $(grep -c '\"clock_failed_threads\": 1' \"$2.json\") = 2 ]"
                   ${KORVANE_QEMU} $<TARGET_FILE:korvane_bench>
                   ${CMAKE_BINARY_DIR}/bench-clock-emulated-each)
  # qemu runs no AVX-512 code and announces none: there --help says why in
  # one line, in korvane_detect's words, and no AVX-512 benchmark is
  # listed.
  add_test(NAME bench_avx512_absent_emulated
           COMMAND sh -c "\"$0\" -cpu Haswell \"$1\" --help >\"$2.help\" 2>/dev/null && \"$0\" -cpu Haswell \"$1\" --benchmark_list_tests >\"$2.list\" 2>/dev/null && grep absent \"$2.help\" && [ $(grep -c absent \"$2.help\") = 1 ] && grep -qxF 'AVX-512 benchmarks absent here: avx512 ${no_avx512f_fact}' \"$2.help\" && grep -q '^korvane_avx_4loop$' \"$2.list\" && ! grep avx512 \"$2.list\""
                   ${KORVANE_QEMU} $<TARGET_FILE:korvane_bench>
                   ${CMAKE_BINARY_DIR}/bench-avx512-absent)
  list(APPEND bench_tests bench_clock_emulated bench_clock_emulated_each
       bench_avx512_absent_emulated)
endif()

# The system's own Python first: Debian's matplotlib is installed for it,
# not for another python3 that may come first on the PATH.
find_program(KORVANE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
korvane_find_tool(KORVANE_PYTHON python3)
if(KORVANE_PYTHON)
  set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  add_test(NAME bench_compare_quick
           COMMAND ${KORVANE_PYTHON} -m korvane_tools.compare --quick --bin ${bin})
  # check | what it runs and checks
  foreach(check sweep_quick=sweep_check limits_quick=limits_check
                threads_cpus=threads_check scaling_quick=scaling_check
                cycle_counters=counters_check latency_chain=latency_check
                huge_pages_asked=pages_check memory_search=memory_check
                threads_load=threads_load_check)
    string(REPLACE "=" ";" check ${check})
    list(GET check 0 name)
    list(GET check 1 script)
    add_test(NAME bench_${name}
             COMMAND ${KORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${script}.py
                     ${bin} ${CMAKE_BINARY_DIR}/${name})
    list(APPEND bench_tests bench_${name})
  endforeach()
  add_test(NAME bench_manual
           COMMAND ${KORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/manual_check.py
                   ${bin} ${PROJECT_SOURCE_DIR}/man/korvane_bench.1
                   ${CMAKE_BINARY_DIR}/manual)
  # The real likwid-bench at 2 GiB, where it refuses a size in bytes.
  add_test(NAME bench_likwid_2gib
           COMMAND ${KORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/likwid_check.py)
  set_tests_properties(bench_likwid_2gib PROPERTIES
                       ENVIRONMENT PYTHONPATH=${PROJECT_SOURCE_DIR}
                       SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
  list(APPEND bench_tests bench_compare_quick bench_manual bench_likwid_2gib)
  # The report page in a real browser, with no network; once, in the
  # configuration of the quality gates: the page is the same in all.
  if(KORVANE_QUALITY_GATES)
    korvane_find_tool(KORVANE_CHROMIUM chromium)
  endif()
  if(KORVANE_QUALITY_GATES AND KORVANE_CHROMIUM)
    add_test(NAME bench_report_browser
             COMMAND ${KORVANE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/report_check.py
                     ${bin} ${CMAKE_BINARY_DIR}/report-browser)
    set_tests_properties(bench_report_browser PROPERTIES
                         ENVIRONMENT PYTHONPATH=${PROJECT_SOURCE_DIR} TIMEOUT 900)
    list(APPEND bench_tests bench_report_browser)
  endif()
  set_tests_properties(bench_compare_quick bench_sweep_quick bench_limits_quick
                       bench_threads_cpus bench_scaling_quick PROPERTIES
                       ENVIRONMENT PYTHONPATH=${PROJECT_SOURCE_DIR})
  # Every core at once needs two CPUs, and cycles a clock that can be
  # measured: skipped, and said so, where there is one CPU or no clock.
  set_tests_properties(bench_threads_cpus bench_scaling_quick
                       bench_latency_chain bench_memory_search
                       bench_threads_load PROPERTIES
                       SKIP_RETURN_CODE 77)
  # Their figures need their CPUs to themselves, not shared with another
  # test's threads: a thread held up by the next test's pinned threads
  # looks like a lagging thread, or a slow add.
  set_tests_properties(bench_threads_load bench_latency_chain
                       bench_cycle_counters PROPERTIES RUN_SERIAL TRUE)
endif()
set_tests_properties(${bench_tests} PROPERTIES LABELS bench)

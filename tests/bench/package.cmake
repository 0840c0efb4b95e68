# The Debian package korvane-bench (label "release"): its files, fields and
# library dependencies, lintian, its manual pages, what its installed
# commands say when a piece is missing, and a real install with apt-get in
# a fresh Debian root.
set(bench_package_sh ${CMAKE_CURRENT_LIST_DIR}/package.sh)
set(bench_deb ${CMAKE_BINARY_DIR}/${korvane_bench_deb})
set(korvane_deb_file ${CMAKE_BINARY_DIR}/${korvane_deb})
set(KORVANE_DEBIAN_MIRROR http://deb.debian.org/debian
    CACHE STRING "The Debian archive the fresh-root install test fetches from")

set(bench_package_tests release_bench_deb release_bench_missing
                        release_bench_install)
add_test(NAME release_bench_deb
         COMMAND bash ${bench_package_sh} contents ${bench_deb}
                 ${korvane_deb_file} ${korvane_deb_arch}
                 $<TARGET_FILE:korvane_bench> ${KORVANE_OBJDUMP})
add_test(NAME release_bench_missing
         COMMAND bash ${bench_package_sh} missing ${korvane_deb_file}
                 ${bench_deb} ${CMAKE_BINARY_DIR}/bench-package-missing)
add_test(NAME release_bench_install
         COMMAND bash ${bench_package_sh} install ${korvane_deb_file}
                 ${bench_deb} ${korvane_deb_arch} ${CMAKE_BINARY_DIR}/debian-root
                 ${KORVANE_DEBIAN_MIRROR} ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(release_bench_install PROPERTIES SKIP_RETURN_CODE 77
                                                      TIMEOUT 900)
if(KORVANE_LINTIAN)
  add_test(NAME release_bench_lintian
           COMMAND bash ${deb_sh} lintian ${KORVANE_LINTIAN} ${bench_deb})
  set_tests_properties(release_bench_lintian PROPERTIES TIMEOUT 600)
  list(APPEND bench_package_tests release_bench_lintian)
endif()
if(KORVANE_MANDOC AND KORVANE_GROFF)
  set(pages)
  foreach(page korvane_bench korvane_sweep korvane_scaling korvane_limits
                   korvane_report)
    list(APPEND pages ${PROJECT_SOURCE_DIR}/man/${page}.1)
  endforeach()
  add_test(NAME release_bench_man
           COMMAND bash ${bench_package_sh} man ${KORVANE_MANDOC}
                   ${KORVANE_GROFF} ${pages})
  list(APPEND bench_package_tests release_bench_man)
endif()
set_tests_properties(${bench_package_tests} PROPERTIES LABELS release)

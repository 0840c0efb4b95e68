# What users get (label "release"): the installed tree in every
# configuration; in the configurations that make the release files, the
# archive and its programs, run where nothing else is, on the processors
# their width promises, and, on Windows, with nothing but system DLLs; on
# Linux the Debian package and the manual pages; everywhere the checksums
# and a rebuild elsewhere that must give the same bytes.
set(korvane_docs share/doc/korvane/README.md=${PROJECT_SOURCE_DIR}/README.md
                 share/doc/korvane/LICENSE=${PROJECT_SOURCE_DIR}/LICENSE)
set(korvane_man)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(korvane_man
      share/man/man1/korvane.1.gz=${CMAKE_BINARY_DIR}/man/korvane.1.gz
      share/man/man1/korvane_detect.1.gz=${CMAKE_BINARY_DIR}/man/korvane_detect.1.gz)
endif()
set(korvane_release_files
    bin/korvane${CMAKE_EXECUTABLE_SUFFIX}=$<TARGET_FILE:${korvane_released}>
    bin/korvane_detect${CMAKE_EXECUTABLE_SUFFIX}=$<TARGET_FILE:${korvane_detect_released}>
    ${korvane_man} ${korvane_docs})
set(korvane_installed_files ${korvane_release_files})
if(benchmark_FOUND)
  list(APPEND korvane_installed_files
       bin/korvane_bench${CMAKE_EXECUTABLE_SUFFIX}=$<TARGET_FILE:korvane_bench>)
  foreach(module ${korvane_tools_modules})
    list(APPEND korvane_installed_files
         share/korvane-bench/korvane_tools/${module}=${PROJECT_SOURCE_DIR}/korvane_tools/${module})
  endforeach()
  foreach(command korvane_sweep korvane_scaling korvane_limits korvane_report
                  korvane_fleet)
    list(APPEND korvane_installed_files
         bin/${command}=${CMAKE_BINARY_DIR}/commands/${command})
  endforeach()
  foreach(script korvane-fleet.sbatch korvane-healthcheck)
    list(APPEND korvane_installed_files
         share/korvane-bench/${script}=${PROJECT_SOURCE_DIR}/packaging/fleet/${script})
  endforeach()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(page korvane_bench korvane_sweep korvane_scaling korvane_limits
                   korvane_report korvane_fleet)
      list(APPEND korvane_installed_files
           share/man/man1/${page}.1.gz=${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    endforeach()
  endif()
endif()
set(files_sh ${CMAKE_CURRENT_LIST_DIR}/files.sh)
set(reproduce_sh ${CMAKE_CURRENT_LIST_DIR}/reproduce.sh)
set(deb_sh ${CMAKE_CURRENT_LIST_DIR}/deb.sh)
add_test(NAME release_install
         COMMAND bash ${files_sh} install ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/test-install ${korvane_installed_files})
set_tests_properties(release_install PROPERTIES LABELS release)

if(KORVANE_RELEASE_TESTS)
  set(unpacked ${CMAKE_BINARY_DIR}/unpacked/${korvane_package}/bin)
  set(packaged ${unpacked}/korvane${CMAKE_EXECUTABLE_SUFFIX})
  set(packaged_detect ${unpacked}/korvane_detect${CMAKE_EXECUTABLE_SUFFIX})
  add_test(NAME release_archive
           COMMAND bash ${files_sh} unpack ${CMAKE_BINARY_DIR}/${korvane_archive}
                   ${CMAKE_BINARY_DIR}/unpacked ${korvane_release_files})
  set_tests_properties(release_archive PROPERTIES FIXTURES_SETUP release)
  set(release_tests release_archive)

  confinement_test(release_confinement korvane ${korvane_released}
                   ${packaged})
  confinement_test(release_confinement_detect korvane_detect
                   ${korvane_detect_released} ${packaged_detect})
  if(KORVANE_OBJDUMP AND KORVANE_NM)
    list(APPEND release_tests release_confinement release_confinement_detect)
  endif()

  if(WIN32)
    if(KORVANE_OBJDUMP)
      add_test(NAME release_imports
               COMMAND bash ${imports_sh}
                       ${KORVANE_OBJDUMP} ${packaged} ${packaged_detect})
      list(APPEND release_tests release_imports)
    endif()
    if(CMAKE_CROSSCOMPILING)
      list(JOIN KORVANE_WINE_ENV " " wine_env)
      add_test(NAME release_wine
               COMMAND bash ${files_sh} wine $<TARGET_FILE:korvane_detect>
                       ${packaged} ${packaged_detect})
      set_tests_properties(release_wine PROPERTIES
                           ENVIRONMENT "WINE=${wine_env} wine" LABELS release
                           FIXTURES_REQUIRED "release;wine")
    endif()
  else()
    korvane_find_tool(KORVANE_READELF readelf)
    if(KORVANE_READELF)
      add_test(NAME release_alone
               COMMAND bash ${files_sh} alone ${KORVANE_READELF}
                       $<TARGET_FILE:korvane_detect> ${packaged}
                       ${packaged_detect})
      list(APPEND release_tests release_alone)
    endif()
    # The C library linked in chooses its own string functions from CPUID:
    # the oldest processors of each width must still run the whole report.
    if(KORVANE_QEMU)
      if(korvane_width EQUAL 32)
        add_test(NAME release_qemu_pentium2
                 COMMAND bash ${qemu_sh} report
                         ${KORVANE_QEMU} pentium2 ${packaged} ${base})
        list(APPEND release_tests release_qemu_pentium2)
      else()
        add_test(NAME release_qemu_Nehalem
                 COMMAND bash ${qemu_sh} report
                         ${KORVANE_QEMU} Nehalem ${packaged} ${with_sse})
        list(APPEND release_tests release_qemu_Nehalem)
      endif()
    endif()
  endif()
  set_tests_properties(${release_tests} PROPERTIES LABELS release)
  list(REMOVE_ITEM release_tests release_archive)
  set_tests_properties(${release_tests} PROPERTIES FIXTURES_REQUIRED release)

  # Each release file has its checksum beside it, and the same commit built
  # again at another path, at another time, gives the same bytes.
  set(korvane_release_outputs ${CMAKE_BINARY_DIR}/${korvane_archive})
  if(korvane_deb)
    list(APPEND korvane_release_outputs ${CMAKE_BINARY_DIR}/${korvane_deb})
  endif()
  if(korvane_bench_deb)
    list(APPEND korvane_release_outputs ${CMAKE_BINARY_DIR}/${korvane_bench_deb})
  endif()
  add_test(NAME release_checksums
           COMMAND bash ${reproduce_sh} checksums ${korvane_release_outputs})
  add_test(NAME release_reproducible
           COMMAND bash ${reproduce_sh} reproduce ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR} ${korvane_release_outputs}
                   ${korvane_buildinfo})
  set_tests_properties(release_checksums release_reproducible
                       PROPERTIES LABELS release)
  set_tests_properties(release_reproducible PROPERTIES TIMEOUT 900)

  # Linux: the Debian package, installed and removed where nothing else is,
  # and the manual pages.
  if(korvane_deb)
    korvane_find_tool(KORVANE_LINTIAN lintian)
    korvane_find_tool(KORVANE_MANDOC mandoc)
    korvane_find_tool(KORVANE_GROFF groff)
    add_test(NAME release_deb
             COMMAND bash ${deb_sh} deb $<TARGET_FILE:korvane_detect>
                     ${CMAKE_BINARY_DIR}/${korvane_deb} ${korvane_deb_arch})
    set_tests_properties(release_deb PROPERTIES LABELS release)
    if(KORVANE_LINTIAN)
      add_test(NAME release_lintian
               COMMAND bash ${deb_sh} lintian ${KORVANE_LINTIAN}
                       ${CMAKE_BINARY_DIR}/${korvane_deb})
      set_tests_properties(release_lintian PROPERTIES LABELS release
                                                      TIMEOUT 600)
    endif()
    if(korvane_bench_deb)
      include(${PROJECT_SOURCE_DIR}/tests/bench/package.cmake)
    endif()
    if(KORVANE_MANDOC AND KORVANE_GROFF)
      add_test(NAME release_man
               COMMAND bash ${deb_sh} man ${KORVANE_MANDOC} ${KORVANE_GROFF}
                       ${PROJECT_SOURCE_DIR}/man/korvane.1
                       ${PROJECT_SOURCE_DIR}/man/korvane_detect.1)
      set_tests_properties(release_man PROPERTIES LABELS release)
    endif()
  endif()
endif()

# README's and docs/'s paths: the scripts they run by their path are there
# and runnable, their links name files that exist, and the tools' commands
# say what is missing before they measure, and measure again what looks
# broken (against fake programs, so no figure of this machine is judged).
if(KORVANE_RELEASE_TESTS AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(KORVANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME release_readme_commands
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/readme.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(release_readme_commands PROPERTIES LABELS release)
  add_test(NAME release_links
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/links.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(release_links PROPERTIES LABELS release)
  # The manual pages are the reference for the report: what they list of
  # its lines and of the exit statuses must be what the programs do.
  add_test(NAME release_man_reference
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pages.sh
                   ${PROJECT_SOURCE_DIR}/man/korvane.1
                   ${PROJECT_SOURCE_DIR}/man/korvane_detect.1
                   $<TARGET_FILE:korvane> $<TARGET_FILE:korvane_detect>
                   ${PROJECT_SOURCE_DIR}/src/detect.cpp)
  set_tests_properties(release_man_reference PROPERTIES LABELS release)
  if(KORVANE_SYSTEM_PYTHON)
    add_test(NAME release_bench_scripts
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/bench/scripts.sh
                     ${KORVANE_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}
                     ${CMAKE_BINARY_DIR}/bench-scripts)
    set_tests_properties(release_bench_scripts PROPERTIES LABELS release)
  endif()
endif()

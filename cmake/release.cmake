# What users get: the install rules, the manual pages and the release files
# (archives, Debian packages, their checksums), all reproducible.
#
# Install components:
#   release  the programs, and on Linux their manual pages: in every
#            release file
#   docs     README.md and LICENSE: in the archives and `cmake --install`
#   deb      the Debian package's own documents (copyright, changelog,
#            lintian overrides): only in the .deb
#   bench    korvane_bench, the commands of the sweep, the scaling run and
#            the limits, their modules and manual pages (bench/): only in
#            the Debian package korvane-bench, since korvane_bench needs
#            Google Benchmark's shared library
#   bench_deb  korvane-bench's own Debian documents

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
install(FILES README.md LICENSE DESTINATION share/doc/korvane COMPONENT docs)

set(KORVANE_MAINTAINER "The korvane developers <korvane@korvane.invalid>"
    CACHE STRING "The Maintainer of the Debian package")

# Compressed as Debian's policy asks, with no name or time in the header.
function(korvane_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(man ${CMAKE_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man})
  korvane_gzip(${PROJECT_SOURCE_DIR}/man/korvane.1 ${man}/korvane.1.gz)
  korvane_gzip(${PROJECT_SOURCE_DIR}/man/korvane_detect.1
               ${man}/korvane_detect.1.gz)
  configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
                 @ONLY)
  korvane_gzip(${CMAKE_BINARY_DIR}/packaging/changelog
               ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_target(
    korvane_documents ALL
    DEPENDS ${man}/korvane.1.gz ${man}/korvane_detect.1.gz
            ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  install(FILES ${man}/korvane.1.gz ${man}/korvane_detect.1.gz
          DESTINATION share/man/man1 COMPONENT release)
  install(FILES packaging/copyright
                ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
          DESTINATION share/doc/korvane COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides
          RENAME korvane COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# ---- Release files ---------------------------------------------------------
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(korvane_arch x86_64)
  set(korvane_deb_arch amd64)
else()
  set(korvane_arch i686)
  set(korvane_deb_arch i386)
endif()
if(WIN32)
  set(korvane_package ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${korvane_arch})
  set(CPACK_GENERATOR ZIP)
  set(korvane_archive ${korvane_package}.zip)
else()
  set(korvane_package ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${korvane_arch})
  set(CPACK_GENERATOR TGZ DEB)
  set(korvane_archive ${korvane_package}.tar.gz)
  set(korvane_deb ${PROJECT_NAME}_${PROJECT_VERSION}-1_${korvane_deb_arch}.deb)
  if(benchmark_FOUND)
    set(korvane_bench_deb
        ${PROJECT_NAME}-bench_${PROJECT_VERSION}-1_${korvane_deb_arch}.deb)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${korvane_package})
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The components of each kind of file, and what makes it reproducible, are
# chosen when CPack runs, per generator.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-reproducible.cmake)
set(CPACK_KORVANE_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_KORVANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_KORVANE_BENCH ${benchmark_FOUND})
# Beside the release files: the Debian packages of the toolchain that made
# them.
set(korvane_buildinfo ${CMAKE_BINARY_DIR}/${korvane_package}.buildinfo)
set(CPACK_KORVANE_BUILDINFO ${korvane_buildinfo})
set(CPACK_KORVANE_CXX ${CMAKE_CXX_COMPILER})
separate_arguments(CPACK_KORVANE_CXX_FLAGS UNIX_COMMAND "${CMAKE_CXX_FLAGS}")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "x86 benchmark of float summation with scalar, SSE and AVX code")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "korvane measures how fast one buffer of 4096 single-precision floats\n"
       "is summed by five kernels: a scalar loop, and SSE and AVX vectors\n"
       "with one and with four accumulators. It runs only the kernels this\n"
       "processor and this operating system allow, detected with CPUID, XCR0\n"
       "and a trapped trial instruction; korvane_detect explains each step of\n"
       "that detection. Both programs are statically linked.")
string(CONCAT CPACK_KORVANE_BENCH_SUMMARY
       "korvane's working-set sweep, every-core run and core limits")
string(CONCAT CPACK_KORVANE_BENCH_DESCRIPTION
       "korvane_bench times korvane's kernels with Google Benchmark: on 16 KiB\n"
       "as korvane does, over working sets from 4 KiB into memory, on every\n"
       "core at once, and against the core's own adder latency and throughput\n"
       "counted in its cycles. Three commands run it and draw what it finds:\n"
       "korvane_sweep (each kernel against the caches and memory),\n"
       "korvane_scaling (all cores together against their number) and\n"
       "korvane_limits (each kernel against the core's limits);\n"
       "korvane_report puts all of it on one self-contained page, alone or\n"
       "against an earlier run. With likwid installed, a full run checks its\n"
       "figures against likwid-bench.")
set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${korvane_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Run by CPack after each package is made, before it writes the checksum.
# A failure of any stage is a fatal error: the package step fails rather
# than leave a broken file with a checksum that vouches for it.
#
# The staged files already have fixed modes (cpack-staging.cmake). The
# archive generators write members in the order the file system lists
# them, with the builder's owners and file times, so the archives are
# packed again in name order, as root, with the release's time stamp. The
# DEB generator counts folder sizes into Installed-Size, so the package is
# built again by dpkg-deb, with the size counted from the files.
include(${CMAKE_CURRENT_LIST_DIR}/cpack-repack.cmake)

foreach(package ${CPACK_PACKAGE_FILES})
  if(package MATCHES "\\.tar\\.gz$")
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    korvane_repack(tar ${CPACK_TOPLEVEL_DIRECTORY} ${top} ${package}
                   $ENV{SOURCE_DATE_EPOCH})
  elseif(package MATCHES "\\.deb$")
    korvane_repack(deb ${package} $ENV{SOURCE_DATE_EPOCH})
  elseif(package MATCHES "\\.zip$")
    find_program(strip_nondeterminism strip-nondeterminism)
    if(NOT strip_nondeterminism)
      message(FATAL_ERROR "strip-nondeterminism is needed: see tools/packages")
    endif()
    execute_process(
      COMMAND ${strip_nondeterminism} --type zip
              --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip-nondeterminism failed on ${package}")
    endif()
  endif()
endforeach()

# Which toolchain made them, beside them.
execute_process(
  COMMAND bash ${CPACK_KORVANE_SOURCE_DIR}/packaging/buildinfo.sh
          ${CPACK_KORVANE_BUILDINFO} ${CPACK_PACKAGE_FILE_NAME}
          $ENV{SOURCE_DATE_EPOCH} ${CPACK_KORVANE_CXX} ${CPACK_KORVANE_CXX_FLAGS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packaging/buildinfo.sh failed (${status})")
endif()
